// The HTTP/1.1 transport on Beast. Each connection is driven on the
// caller's thread by a private io_context, so a request needs no threads of
// its own and a stop token can cut any wait short. A connection whose
// response was read to its end goes back to an idle pool for the next
// request to the same server (HTTP/1.1 keep-alive).
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>
#include <cstring>

#include "base/ascii.h"
#include "base/gofmt.h"
#include "net/http_client.h"
#include "net/idle_pool.h"
#include "net/rate_watch.h"
#include "net/stream_conn.h"

namespace nubrix::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

using Parser = http::response_parser<http::buffer_body>;

// The most a TLS record takes on the wire (16 KiB of data and its framing).
constexpr size_t kTlsRecordBytes = 17 << 10;

// Why the deadline of an operation is what it is, so a time-out can say
// which limit passed.
enum class Bound { kIdle, kTotal, kRate };

// One request's connection: its context, the stream and the time rules.
class Exchange {
 public:
  Exchange(const HttpClientOptions& opts, SteadyTime total_deadline, std::stop_token st)
      : conn_(ioc_, st),
        opts_(&opts),
        watch_(ioc_),
        watch_period_(WatchPeriod(opts)),
        idle_(opts.idle_timeout),
        total_deadline_(total_deadline),
        rate_(opts.min_rate, opts.min_rate_window),
        rate_text_(Sprintf("transfer too slow (under %d bytes/s for %s)", opts.min_rate,
                           FormatMillis(opts.min_rate_window))) {}

  StreamConn& conn() { return conn_; }

  // Readies a connection taken from the idle pool for the next request:
  // the request's token and deadline, a fresh rate window.
  void Reuse(SteadyTime total_deadline, std::stop_token st) {
    conn_.Rebind(st);
    total_deadline_ = total_deadline;
    rate_ = RateWatch(opts_->min_rate, opts_->min_rate_window);
    bound_ = Bound::kIdle;
    body_deadline_ = SteadyTime::max();
    watch_fired_ = false;
    last_wait_ = std::chrono::nanoseconds(0);
    reused_ = true;
  }
  bool reused() const { return reused_; }
  RateLimiter* limiter() const { return opts_->limiter; }

  // Under a cap, the socket's receive buffer holds about 60 ms of it:
  // enough to keep four ranges at the cap over a 200 ms round trip, and
  // small enough that what the sender pushes ahead of the reader (into
  // every connection, whenever a range begins) stays a few percent of
  // any 10-second average. Without a cap the system's own sizing stays.
  void FitReceiveBuffer() {
    RateLimiter* l = limiter();
    int64_t rate = l ? l->Rate() : 0;
    if (rate <= 0) return;
    int64_t size = std::clamp<int64_t>(rate / 16, 32 << 10, 8 << 20);
    boost::system::error_code ec;
    conn_.Lowest().socket().set_option(asio::socket_base::receive_buffer_size(static_cast<int>(size)), ec);
    if (!ec) fitted_ = true;
    // Bytes received ahead would sit outside that budget: a record a time.
    conn_.LimitReceive(kTlsRecordBytes);
  }
  // A connection sized for a cap that is gone is not kept: its buffer no
  // longer grows by itself.
  bool FitForNow() const {
    RateLimiter* l = limiter();
    return !fitted_ || (l && l->Rate() > 0);
  }

  // Whether the connection may serve another request: nothing failed, timed
  // out or was cut on it.
  bool Reusable() const { return !watch_fired_ && !conn_.Cancelled() && !conn_.TimedOut(); }

  // Writes and header reads: the idle limit.
  template <class Start>
  Error RunIdle(std::string_view what, Start&& start) {
    auto ec = conn_.Run(Deadline(idle_), std::forward<Start>(start));
    return ec ? Fail(ec, what) : Error();
  }

  // Body reads: the idle limit and the minimum rate. A download reads one
  // TLS record (16 KiB) at a time, and arming the stream's timer for each
  // costs a system call, so body reads are watched by one coarse timer
  // instead, which closes the stream once the read's deadline has passed.
  template <class Start>
  boost::system::error_code RunBody(Start&& start, size_t* wire_bytes) {
    auto started = std::chrono::steady_clock::now();
    auto allowance = rate_.Allowance();
    bool rate_binds = allowance < idle_;
    body_deadline_ = Deadline(rate_binds ? allowance : idle_);
    if (rate_binds && bound_ == Bound::kIdle) bound_ = Bound::kRate;
    reading_body_ = true;
    if (!watch_armed_) ArmWatch();
    auto ec = conn_.Run(SteadyTime::max(), std::forward<Start>(start), wire_bytes);
    reading_body_ = false;
    last_wait_ = std::chrono::steady_clock::now() - started;
    if (ec && watch_fired_) ec = beast::error::timeout;
    return ec;
  }

  // Counts the body bytes of the last read against the rate; an error when
  // the transfer has become too slow (the connection is then closed, as if
  // it had dropped).
  Error CountBody(size_t body_bytes) {
    if (rate_.Record(last_wait_, body_bytes)) return {};
    conn_.Close();
    return Error(Sprintf("read tcp %s: %s", conn_.Remote(), rate_text_));
  }

  Error Fail(const boost::system::error_code& ec, std::string_view what) {
    if (conn_.Cancelled()) return MakeCancelError();
    if (ec == beast::error::timeout) {
      if (bound_ == Bound::kTotal) {
        return Error("net/http: request canceled (Client.Timeout exceeded)", TimeoutError{});
      }
      if (bound_ == Bound::kRate) return Error(Sprintf("%s tcp %s: %s", what, conn_.Remote(), rate_text_));
    }
    return conn_.Fail(ec, what);
  }

 private:
  // A few looks per limit: a deadline is noticed within an eighth of it.
  static std::chrono::milliseconds WatchPeriod(const HttpClientOptions& opts) {
    auto shortest = opts.idle_timeout;
    if (opts.min_rate > 0) shortest = std::min(shortest, opts.min_rate_window);
    return std::clamp(shortest / 8, std::chrono::milliseconds(5), std::chrono::milliseconds(250));
  }

  static std::string FormatMillis(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return Sprintf("%ds", d.count() / 1000);
    return Sprintf("%dms", d.count());
  }

  void ArmWatch() {
    watch_armed_ = true;
    watch_.expires_after(watch_period_);
    watch_.async_wait([this](const boost::system::error_code& ec) {
      watch_armed_ = false;
      if (ec) return;
      if (reading_body_ && std::chrono::steady_clock::now() >= body_deadline_) {
        watch_fired_ = true;
        conn_.Close();
        return;
      }
      ArmWatch();
    });
  }

  SteadyTime Deadline(std::chrono::milliseconds limit) {
    SteadyTime d = DeadlineWithin(limit, total_deadline_);
    bound_ = d == total_deadline_ ? Bound::kTotal : Bound::kIdle;
    return d;
  }

  asio::io_context ioc_{1};
  StreamConn conn_;
  const HttpClientOptions* opts_;  // the client's, which outlive its connections
  bool reused_ = false;
  bool fitted_ = false;
  asio::steady_timer watch_;
  std::chrono::milliseconds watch_period_;
  SteadyTime body_deadline_ = SteadyTime::max();
  bool reading_body_ = false;
  bool watch_armed_ = false;
  bool watch_fired_ = false;
  std::chrono::milliseconds idle_;
  SteadyTime total_deadline_;
  RateWatch rate_;
  std::string rate_text_;
  Bound bound_ = Bound::kIdle;
  std::chrono::nanoseconds last_wait_{0};
};

using ConnPool = IdlePool<Exchange>;

// Where a connection goes when its response has been read: the client's
// pool under the server's key, unless the response or the server said the
// connection ends.
struct Return {
  std::shared_ptr<ConnPool> pool;  // null: the connection closes
  std::string key;
};

class BodyImpl : public HttpBody {
 public:
  BodyImpl(std::unique_ptr<Exchange> ex, std::unique_ptr<Parser> parser, std::unique_ptr<beast::flat_buffer> buf,
           Return ret)
      : ex_(std::move(ex)), parser_(std::move(parser)), buffer_(std::move(buf)), return_(std::move(ret)) {
    if (parser_->is_done()) {
      MarkDone();
    } else if (!parser_->chunked() && parser_->content_length()) {
      remaining_ = *parser_->content_length();
      fixed_ = true;
    }
  }

  ~BodyImpl() override {
    // Only a body read to its very end leaves the connection at the start
    // of the next response; anything else would mix two answers. A stop
    // of the request's token after the end cut nothing short: the
    // connection was idle by then.
    if (return_.pool && done_ && clean_end_ && sticky_.IsNil() && buffer_->size() == 0 && ex_->FitForNow()) {
      return_.pool->Put(return_.key, std::move(ex_));
    }
  }

  void MarkDone() {
    done_ = true;
    clean_end_ = ex_->Reusable();
  }

  Result<size_t> Read(std::span<uint8_t> buf) override {
    if (ex_->conn().Cancelled()) return MakeCancelError();
    if (!sticky_.IsNil()) return sticky_;
    if (done_ || buf.empty()) return size_t{0};
    auto r = fixed_ ? ReadFixed(buf) : ReadParsed(buf);
    // The cap counts what arrived; a reader held back here leaves the
    // server's bytes in the socket, and TCP slows the sender to match.
    if (!r.err && r.value > 0 && ex_->limiter() && !ex_->limiter()->Take(r.value, ex_->conn().token())) {
      r.err = MakeCancelError();
    }
    if (r.err) sticky_ = r.err;
    return r;
  }

 private:
  // Known length without chunking: bytes go straight from the stream into
  // the caller's buffer, no parser in between.
  Result<size_t> ReadFixed(std::span<uint8_t> buf) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), remaining_));
    if (want == 0) {
      MarkDone();
      return size_t{0};
    }
    size_t n = 0;
    if (buffer_->size() > 0) {
      n = std::min(want, buffer_->size());
      std::memcpy(buf.data(), buffer_->data().data(), n);
      buffer_->consume(n);
    } else {
      auto ec = ex_->conn().WithStream([&](auto& s) {
        return ex_->RunBody([&](auto done) { s.async_read_some(asio::buffer(buf.data(), want), done); }, &n);
      });
      if (n == 0) {
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) return Error("unexpected EOF");
        if (ec) return ex_->Fail(ec, "read");
      }
      if (Error e = ex_->CountBody(n)) return e;
    }
    remaining_ -= n;
    if (remaining_ == 0) MarkDone();
    return n;
  }

  // Chunked bodies and bodies that end with the connection.
  Result<size_t> ReadParsed(std::span<uint8_t> buf) {
    while (true) {
      auto& body = parser_->get().body();
      body.data = buf.data();
      body.size = buf.size();
      body.more = true;
      auto ec = ex_->conn().WithStream([&](auto& s) {
        return ex_->RunBody([&](auto done) { http::async_read_some(s, *buffer_, *parser_, done); }, nullptr);
      });
      size_t n = buf.size() - body.size;
      if (ec == http::error::need_buffer) ec = {};
      if (ec == asio::ssl::error::stream_truncated || ec == http::error::end_of_stream || ec == asio::error::eof) {
        boost::system::error_code eof_ec;
        parser_->put_eof(eof_ec);
        if (eof_ec) return ex_->Fail(ec, "unexpected EOF");
        ec = {};
      }
      if (ec) return ex_->Fail(ec, "read");
      if (Error e = ex_->CountBody(n)) return e;
      if (parser_->is_done()) MarkDone();
      if (n > 0 || done_) return n;
    }
  }

  std::unique_ptr<Exchange> ex_;
  std::unique_ptr<Parser> parser_;
  std::unique_ptr<beast::flat_buffer> buffer_;
  Return return_;
  bool done_ = false;
  bool clean_end_ = false;  // nothing had failed or been cut when the body ended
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

class BeastHttpClient : public HttpClient {
 public:
  explicit BeastHttpClient(HttpClientOptions opts)
      : opts_(std::move(opts)),
        setup_(MakeStreamSetup(opts_)),
        pool_(opts_.keep_alive ? std::make_shared<ConnPool>(IdlePoolLimits{opts_.max_idle_per_host, opts_.max_idle,
                                                                           opts_.idle_conn_timeout},
                                                            *clock_)
                               : nullptr) {}
  ~BeastHttpClient() override { CloseIdleConnections(); }

  void CloseIdleConnections() override {
    if (pool_) pool_->Close();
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
      // What came over TLS (a manifest and the hashes in it) must not be
      // fetched again in the clear.
      if (url.Secure() && !next.Secure()) {
        return Errorf("%s %q: refused redirect from https to http %q", OpName(req.method), url.String(),
                      next.String());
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
  // A kept connection to the server, or a new one.
  Result<std::unique_ptr<Exchange>> Connect(const Url& url, const std::string& key, SteadyTime total_deadline,
                                            std::stop_token st) {
    if (pool_) {
      while (std::unique_ptr<Exchange> kept = pool_->Take(key)) {
        if (!kept->conn().StillOpen()) continue;
        kept->Reuse(total_deadline, st);
        return kept;
      }
    }
    auto ex = std::make_unique<Exchange>(opts_, total_deadline, st);
    OpenLimits limits{opts_.idle_timeout, opts_.tls_handshake_timeout, total_deadline};
    if (Error e = ex->conn().Open(url, setup_, limits)) {
      if (e.Is<TimeoutError>() && std::chrono::steady_clock::now() >= total_deadline) {
        return Error("net/http: request canceled (Client.Timeout exceeded)", TimeoutError{});
      }
      return e;
    }
    return ex;
  }

  static bool Idempotent(std::string_view method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "PUT" || method == "DELETE";
  }

  // A kept connection the server closed just as the request went out fails
  // before any answer; the request is sent once more on a new connection
  // when that cannot do it twice: nothing was written, or the method is
  // idempotent.
  Result<HttpResponse> RoundTrip(const HttpRequest& req, const Url& url,
                                 std::chrono::steady_clock::time_point total_deadline, std::stop_token st) {
    if (url.scheme != "http" && url.scheme != "https") {
      return Errorf("unsupported protocol scheme %q", url.scheme);
    }
    std::string key = url.scheme + "://" + url.HostPort();
    for (int attempt = 0;; ++attempt) {
      auto [ex, cerr] = Connect(url, key, total_deadline, st);
      if (cerr) return cerr;
      bool reused = ex->reused();
      bool wrote = false;
      auto [resp, err] = Exchange1(req, url, std::move(ex), key, &wrote);
      if (!err) return std::move(resp);
      bool retry = reused && attempt == 0 && !st.stop_requested() && !err.Is<CancelError>() &&
                   std::chrono::steady_clock::now() < total_deadline && (!wrote || Idempotent(req.method));
      if (!retry) return err;
    }
  }

  // One request and the head of its answer on `ex`; `wrote` tells whether
  // the request went out whole.
  Result<HttpResponse> Exchange1(const HttpRequest& req, const Url& url, std::unique_ptr<Exchange> ex,
                                 const std::string& key, bool* wrote) {
    StreamConn& conn = ex->conn();
    ex->FitReceiveBuffer();
    // Without a tunnel, a plain request goes to the proxy in absolute form.
    const bool via_proxy = conn.Proxy() && !conn.Tunnelled();

    http::request<http::string_body> msg;
    msg.method_string(req.method);
    msg.target(via_proxy ? url.String() : url.target);
    msg.version(11);
    bool has_host = false;
    for (const auto& [k, v] : req.headers) {
      if (EqualFold(k, "Host")) has_host = true;
      msg.insert(k, v);
    }
    if (!has_host) msg.set(http::field::host, url.HostHeader());
    if (via_proxy) {
      if (std::string auth = ProxyAuthorization(*conn.Proxy()); !auth.empty()) {
        msg.set(http::field::proxy_authorization, auth);
      }
    }
    if (!pool_) msg.set(http::field::connection, "close");
    msg.body() = req.body;
    if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
      msg.prepare_payload();
    }
    if (Error e = ex->RunIdle("write", [&](auto done) {
          conn.WithStream([&](auto& s) { http::async_write(s, msg, done); });
        })) {
      return e;
    }
    *wrote = true;

    auto buffer = std::make_unique<beast::flat_buffer>();
    buffer->reserve(64 << 10);
    auto parser = std::make_unique<Parser>();
    parser->body_limit(boost::none);
    if (req.method == "HEAD") parser->skip(true);
    auto read_header = [&] {
      return ex->RunIdle("read response", [&](auto done) {
        conn.WithStream([&](auto& s) { http::async_read_header(s, *buffer, *parser, done); });
      });
    };
    if (Error e = read_header()) return e;
    // Interim answers (100 Continue, 103 Early Hints) precede the real one.
    for (int interim = 0; parser->get().result_int() / 100 == 1 && parser->get().result_int() != 101; ++interim) {
      if (interim == 5) return Error("too many 1xx informational responses");
      parser = std::make_unique<Parser>();
      parser->body_limit(boost::none);
      if (req.method == "HEAD") parser->skip(true);
      if (Error e = read_header()) return e;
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
    Return ret;
    if (pool_ && parser->keep_alive()) ret = Return{pool_, key};
    resp.body = std::make_unique<BodyImpl>(std::move(ex), std::move(parser), std::move(buffer), std::move(ret));
    return resp;
  }

  HttpClientOptions opts_;
  StreamSetup setup_;
  // Held here, before the pool whose reaper sleeps on it: the process-wide
  // client outlives the clock's own static at exit, and a reaper still
  // starting then would call into a destroyed clock.
  std::shared_ptr<Clock> clock_ = SystemClockPtr();
  std::shared_ptr<ConnPool> pool_;  // null without keep-alive
};

}  // namespace

std::unique_ptr<HttpClient> NewHttpClient(HttpClientOptions opts) {
  return std::make_unique<BeastHttpClient>(std::move(opts));
}

}  // namespace nubrix::net
