// The HTTP/1.1 transport on Beast: one connection per request, driven on
// the caller's thread by a private io_context, so a request needs no
// threads of its own and a stop token can cut any wait short.
#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>
#include <cstring>
#include <functional>
#include <optional>

#include "net/dial.h"
#include "net/http_client.h"
#include "net/http_conn.h"
#include "net/tls_context.h"
#include "base/gofmt.h"

namespace nubrix::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

using Parser = http::response_parser<http::buffer_body>;

class BodyImpl : public HttpBody {
 public:
  BodyImpl(std::unique_ptr<StreamConn> conn, std::unique_ptr<Parser> parser, std::unique_ptr<beast::flat_buffer> buf)
      : conn_(std::move(conn)), parser_(std::move(parser)), buffer_(std::move(buf)) {
    if (parser_->is_done()) {
      done_ = true;
    } else if (!parser_->chunked() && parser_->content_length()) {
      remaining_ = *parser_->content_length();
      fixed_ = true;
    }
  }

  Result<size_t> Read(std::span<uint8_t> buf) override {
    if (conn_->Cancelled()) return MakeCancelError();
    if (!sticky_.IsNil()) return sticky_;
    if (done_ || buf.empty()) return size_t{0};
    auto r = fixed_ ? ReadFixed(buf) : ReadParsed(buf);
    if (r.err) sticky_ = r.err;
    return r;
  }

 private:
  // Known length without chunking: bytes go straight from the stream into
  // the caller's buffer, no parser in between.
  Result<size_t> ReadFixed(std::span<uint8_t> buf) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), remaining_));
    if (want == 0) {
      done_ = true;
      return size_t{0};
    }
    size_t n = 0;
    if (buffer_->size() > 0) {
      n = std::min(want, buffer_->size());
      std::memcpy(buf.data(), buffer_->data().data(), n);
      buffer_->consume(n);
    } else {
      auto [got, err] = conn_->ReadSome(buf.data(), want);
      if (err) return err;
      n = got;
    }
    remaining_ -= n;
    if (remaining_ == 0) done_ = true;
    return n;
  }

  // Chunked bodies and bodies that end with the connection.
  Result<size_t> ReadParsed(std::span<uint8_t> buf) {
    while (true) {
      auto& body = parser_->get().body();
      body.data = buf.data();
      body.size = buf.size();
      body.more = true;
      boost::system::error_code ec = conn_->ReadParsed(*buffer_, *parser_);
      size_t n = buf.size() - body.size;
      if (ec == http::error::need_buffer) ec = {};
      if (ec == asio::ssl::error::stream_truncated || ec == http::error::end_of_stream || ec == asio::error::eof) {
        boost::system::error_code eof_ec;
        parser_->put_eof(eof_ec);
        if (eof_ec) return conn_->Fail(ec, "unexpected EOF");
        ec = {};
      }
      if (ec) return conn_->Fail(ec, "read");
      if (parser_->is_done()) done_ = true;
      if (n > 0 || done_) return n;
    }
  }

  std::unique_ptr<StreamConn> conn_;
  std::unique_ptr<Parser> parser_;
  std::unique_ptr<beast::flat_buffer> buffer_;
  bool done_ = false;
  bool fixed_ = false;
  uint64_t remaining_ = 0;
  Error sticky_;
};

std::string OpName(std::string_view method) {
  std::string op;
  for (size_t i = 0; i < method.size(); ++i) {
    op += static_cast<char>(i == 0 ? std::toupper(static_cast<unsigned char>(method[i]))
                                   : std::tolower(static_cast<unsigned char>(method[i])));
  }
  return op;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

class BeastHttpClient : public HttpClient {
 public:
  explicit BeastHttpClient(HttpClientOptions opts) : opts_(std::move(opts)) {
    ssl_ctx_ = MakeSslContext(opts_.tls.get());
    if (!opts_.env) opts_.env = ProcessEnv();
  }

  Result<HttpResponse> Do(const HttpRequest& original, std::stop_token st) override {
    HttpRequest req = original;
    auto [url, err] = ParseUrl(req.url);
    if (err) return err.Wrap(Sprintf("%s %q", OpName(req.method), req.url));
    auto total_deadline = opts_.total_timeout.count() > 0
                              ? std::chrono::steady_clock::now() + opts_.total_timeout
                              : std::chrono::steady_clock::time_point::max();
    for (int redirects = 0;; ++redirects) {
      auto [resp, rerr] = RoundTrip(req, url, total_deadline, st);
      if (rerr) return rerr.Wrap(Sprintf("%s %q", OpName(req.method), url.String()));
      std::string location = resp.Header("Location");
      if (!IsRedirect(resp.status) || location.empty()) return std::move(resp);
      if (redirects + 1 > opts_.max_redirects) {
        return Errorf("%s %q: stopped after %d redirects", OpName(req.method), url.String(), opts_.max_redirects);
      }
      auto [next, nerr] = ResolveReference(url, location);
      if (nerr) {
        return Errorf("%s %q: failed to parse Location header %q: %v", OpName(req.method), url.String(), location,
                      nerr);
      }
      // 301/302/303 turn into a body-less GET (HEAD stays HEAD); 307/308
      // repeat the request as it was.
      if (resp.status == 301 || resp.status == 302 || resp.status == 303) {
        if (req.method != "HEAD") req.method = "GET";
        req.body.clear();
        std::erase_if(req.headers, [](const auto& h) {
          return EqualFold(h.first, "Content-Length") || EqualFold(h.first, "Content-Type");
        });
      }
      if (next.host != url.host) {
        std::erase_if(req.headers, [](const auto& h) {
          return EqualFold(h.first, "Authorization") || EqualFold(h.first, "Www-Authenticate") ||
                 EqualFold(h.first, "Cookie") || EqualFold(h.first, "Cookie2") || EqualFold(h.first, "Host");
        });
      }
      url = std::move(next);
      req.url = url.String();
    }
  }

 private:
  Result<HttpResponse> RoundTrip(const HttpRequest& req, const Url& url,
                                 std::chrono::steady_clock::time_point total_deadline, std::stop_token st) {
    if (url.scheme != "http" && url.scheme != "https") {
      return Errorf("unsupported protocol scheme %q", url.scheme);
    }
    std::optional<Url> proxy;
    if (opts_.use_proxy) {
      auto [p, perr] = ProxyForUrl(url, opts_.env);
      if (perr) return Error(Sprintf("proxyconnect: %v", perr));
      proxy = std::move(p);
    }
    StreamConn::Limits limits{opts_.tls_handshake_timeout, opts_.idle_timeout, total_deadline};
    auto conn = std::make_unique<StreamConn>(limits, st);
    const DialFunc& dial = opts_.dial ? opts_.dial : GetNetDialContext();
    auto [nc, derr] = dial("tcp", proxy ? proxy->HostPort() : url.HostPort(), st);
    if (derr) return proxy ? derr.Wrap("proxyconnect tcp") : derr;
    if (Error e = conn->Adopt(std::move(nc))) return e;
    if (proxy && url.Secure()) {
      if (Error e = conn->ProxyConnect(url.HostPort(), ProxyAuthorization(*proxy))) return e;
    }
    if (url.Secure()) {
      if (Error e = conn->Handshake(*ssl_ctx_, url.host)) return e;
    }

    http::request<http::string_body> msg;
    msg.method_string(req.method);
    msg.target(proxy && !url.Secure() ? url.String() : url.target);
    msg.version(11);
    bool has_host = false;
    for (const auto& [k, v] : req.headers) {
      if (EqualFold(k, "Host")) has_host = true;
      msg.insert(k, v);
    }
    if (!has_host) msg.set(http::field::host, url.HostHeader());
    if (proxy && !url.Secure()) {
      if (std::string auth = ProxyAuthorization(*proxy); !auth.empty()) {
        msg.set(http::field::proxy_authorization, auth);
      }
    }
    msg.set(http::field::connection, "close");
    msg.body() = req.body;
    if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
      msg.prepare_payload();
    }
    if (Error e = conn->WriteRequest(msg)) return e;

    auto buffer = std::make_unique<beast::flat_buffer>();
    buffer->reserve(64 << 10);
    auto parser = std::make_unique<Parser>();
    parser->body_limit(boost::none);
    if (req.method == "HEAD") parser->skip(true);
    if (Error e = conn->ReadHeader(*buffer, *parser)) return e;
    // Interim answers (100 Continue, 103 Early Hints) precede the real one.
    for (int interim = 0; parser->get().result_int() / 100 == 1 && parser->get().result_int() != 101; ++interim) {
      if (interim == 5) return Error("too many 1xx informational responses");
      parser = std::make_unique<Parser>();
      parser->body_limit(boost::none);
      if (req.method == "HEAD") parser->skip(true);
      if (Error e = conn->ReadHeader(*buffer, *parser)) return e;
    }

    HttpResponse resp;
    resp.status = static_cast<int>(parser->get().result_int());
    for (const auto& field : parser->get()) {
      resp.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    if (parser->content_length() && !parser->chunked()) {
      resp.content_length = static_cast<int64_t>(*parser->content_length());
    } else if (parser->is_done()) {
      resp.content_length = 0;
    }
    resp.body = std::make_unique<BodyImpl>(std::move(conn), std::move(parser), std::move(buffer));
    return resp;
  }

  HttpClientOptions opts_;
  std::shared_ptr<asio::ssl::context> ssl_ctx_;
};

}  // namespace

std::unique_ptr<HttpClient> NewHttpClient(HttpClientOptions opts) {
  return std::make_unique<BeastHttpClient>(std::move(opts));
}

}  // namespace nubrix::net
