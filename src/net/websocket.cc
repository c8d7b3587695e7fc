// WebSocket links on Beast. Each link owns one I/O thread running its
// io_context; callers post operations to it and wait for their completion,
// which serialises writes with the pongs Beast sends while reading.
#include "net/websocket.h"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "net/dial.h"
#include "net/tls_context.h"
#include "net/url.h"
#include "base/gofmt.h"

namespace nubrix::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::system::error_code;

namespace {

class WsConnBase : public WsConn {
 public:
  virtual Error Handshake(const Url& url, const std::optional<Url>& proxy, const HttpHeaders& headers,
                          std::chrono::milliseconds limit, std::stop_token st) = 0;
  virtual void SetReadMessageMax(size_t n) = 0;
};

template <class Next>
class WsConnImpl : public WsConnBase {
 public:
  template <class... Args>
  explicit WsConnImpl(NetConn conn, Args&&... args)
      : ws_(ioc_, std::forward<Args>(args)...), write_timer_(ioc_), work_(asio::make_work_guard(ioc_)) {
    error_code ec;
    beast::get_lowest_layer(ws_).socket().assign(asio::ip::tcp::v4(), static_cast<int>(conn.native()), ec);
    if (!ec) conn.Release();
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind != websocket::frame_type::ping) return;
      std::function<void(std::string_view)> handler;
      {
        std::lock_guard lock(handler_mu_);
        handler = ping_handler_;
      }
      if (handler) handler(std::string_view(payload.data(), payload.size()));
    });
    ws_.auto_fragment(false);
    io_thread_ = std::thread([this] { ioc_.run(); });
  }

  ~WsConnImpl() override {
    Close();
    work_.reset();
    ioc_.stop();
    io_thread_.join();
  }

  Error Handshake(const Url& url, const std::optional<Url>& proxy, const HttpHeaders& headers,
                  std::chrono::milliseconds limit, std::stop_token st) override {
    std::atomic<bool> cancelled{false};
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::stop_callback on_stop(st, [&] {
      cancelled = true;
      Close();
    });
    auto& tcp = beast::get_lowest_layer(ws_);
    Post([&] { tcp.expires_at(deadline); });
    auto fail = [&](const error_code& ec, std::string_view what) -> Error {
      if (cancelled) return MakeCancelError();
      if (ec == beast::error::timeout) return Error("websocket: handshake timeout");
      return Error(Sprintf("%s: %s", what, ec.message()));
    };

    if (proxy) {
      http::request<http::empty_body> req{http::verb::connect, url.HostPort(), 11};
      req.set(http::field::host, url.HostPort());
      if (std::string auth = ProxyAuthorization(*proxy); !auth.empty()) req.set(http::field::proxy_authorization, auth);
      beast::flat_buffer buf;
      http::response_parser<http::empty_body> parser;
      parser.skip(true);
      error_code ec = Run([&](auto done) { http::async_write(tcp, req, done); });
      if (!ec) ec = Run([&](auto done) { http::async_read_header(tcp, buf, parser, done); });
      if (ec) return fail(ec, "proxyconnect tcp");
      if (parser.get().result_int() != 200) {
        return Error(Sprintf("proxyconnect tcp: %d %s", parser.get().result_int(), std::string(parser.get().reason())));
      }
    }
    if constexpr (!std::is_same_v<Next, beast::tcp_stream>) {
      if (Error e = PrepareTlsClient(ws_.next_layer().native_handle(), url.host)) return e;
      error_code ec = Run([&](auto done) { ws_.next_layer().async_handshake(asio::ssl::stream_base::client, done); });
      if (ec) {
        if (cancelled || ec == beast::error::timeout) return fail(ec, "tls");
        return Error(HandshakeErrorText(ws_.next_layer().native_handle(), ec.message()));
      }
    }
    // From here on the WebSocket layer keeps its own time.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    Post([&] {
      tcp.expires_never();
      websocket::stream_base::timeout t{};
      t.handshake_timeout = std::max(left, std::chrono::milliseconds(1));
      t.idle_timeout = websocket::stream_base::none();
      t.keep_alive_pings = false;
      ws_.set_option(t);
      ws_.set_option(websocket::stream_base::decorator([&headers](websocket::request_type& req) {
        req.erase(http::field::user_agent);
        for (const auto& [k, v] : headers) req.set(k, v);
      }));
    });
    websocket::response_type res;
    error_code ec = Run([&](auto done) { ws_.async_handshake(res, url.HostHeader(), url.target, done); });
    response_.status = static_cast<int>(res.result_int());
    for (const auto& f : res) response_.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    response_.body = res.body();
    if (ec == websocket::error::upgrade_declined || (!ec && response_.status != 101)) {
      return Error("websocket: bad handshake", response_);
    }
    if (ec) return fail(ec, "websocket");
    return {};
  }

  void SetReadMessageMax(size_t n) override {
    Post([&] { ws_.read_message_max(n); });
  }

  Result<WsMessage> ReadMessage() override {
    std::promise<Result<WsMessage>> done;
    auto result = done.get_future();
    asio::post(ioc_, [&] {
      ws_.async_read(read_buf_, [&](const error_code& ec, size_t) {
        if (ec) {
          done.set_value(ReadError(ec));
          return;
        }
        WsMessage msg;
        msg.type = ws_.got_text() ? WsMessageType::kText : WsMessageType::kBinary;
        msg.data = beast::buffers_to_string(read_buf_.data());
        read_buf_.consume(read_buf_.size());
        done.set_value(std::move(msg));
      });
    });
    return result.get();
  }

  Error WriteMessage(WsMessageType type, std::string_view data, std::chrono::milliseconds deadline) override {
    std::lock_guard lock(write_mu_);
    error_code ec = RunWithDeadline(deadline, [&](auto done) {
      ws_.text(type == WsMessageType::kText);
      ws_.async_write(asio::buffer(data.data(), data.size()), done);
    });
    return WriteError(ec);
  }

  Error WriteClose(uint16_t code, std::string_view reason, std::chrono::milliseconds deadline) override {
    std::lock_guard lock(write_mu_);
    websocket::close_reason why(static_cast<websocket::close_code>(code), beast::string_view(reason.data(), reason.size()));
    error_code ec = RunWithDeadline(deadline, [&](auto done) { ws_.async_close(why, done); });
    if (ec == websocket::error::closed) ec = {};
    return WriteError(ec);
  }

  void SetPingHandler(std::function<void(std::string_view)> handler) override {
    std::lock_guard lock(handler_mu_);
    ping_handler_ = std::move(handler);
  }

  void Close() override {
    asio::post(ioc_, [this] {
      error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
    });
  }

  const WsHandshakeResponse& HandshakeResponse() const override { return response_; }

 private:
  template <class F>
  void Post(F&& f) {
    std::promise<void> done;
    auto waited = done.get_future();
    asio::post(ioc_, [&] {
      f();
      done.set_value();
    });
    waited.get();
  }

  // Starts an operation on the I/O thread and waits for its completion.
  template <class Start>
  error_code Run(Start&& start) {
    std::promise<error_code> done;
    auto result = done.get_future();
    asio::post(ioc_, [&] { start([&done](const error_code& ec, auto&&...) { done.set_value(ec); }); });
    return result.get();
  }

  template <class Start>
  error_code RunWithDeadline(std::chrono::milliseconds deadline, Start&& start) {
    std::promise<error_code> done;
    auto result = done.get_future();
    write_timed_out_ = false;
    asio::post(ioc_, [&] {
      write_timer_.expires_after(deadline);
      write_timer_.async_wait([this](const error_code& ec) {
        if (ec) return;
        write_timed_out_ = true;
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
      });
      start([&done, this](const error_code& ec, auto&&...) {
        write_timer_.cancel();
        done.set_value(ec);
      });
    });
    return result.get();
  }

  Error ReadError(const error_code& ec) {
    if (ec == websocket::error::closed) {
      WsCloseError close{static_cast<uint16_t>(ws_.reason().code), std::string(ws_.reason().reason.data(), ws_.reason().reason.size())};
      std::string text = Sprintf("websocket: close %d", close.code);
      if (!close.reason.empty()) text += ": " + close.reason;
      return Error(text, close);
    }
    return Error("websocket: read: " + ec.message());
  }

  Error WriteError(const error_code& ec) {
    if (!ec) return {};
    if (write_timed_out_) return Error("websocket: write: i/o timeout");
    if (ec == websocket::error::closed) return Error("websocket: close sent");
    return Error("websocket: write: " + ec.message());
  }

  asio::io_context ioc_{1};
  websocket::stream<Next> ws_;
  asio::steady_timer write_timer_;
  beast::flat_buffer read_buf_;
  std::mutex write_mu_;
  std::atomic<bool> write_timed_out_{false};
  std::mutex handler_mu_;
  std::function<void(std::string_view)> ping_handler_;
  WsHandshakeResponse response_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread io_thread_;
};

class BeastWebsocketDialer : public WebsocketDialer {
 public:
  explicit BeastWebsocketDialer(WebsocketDialerOptions opts) : opts_(std::move(opts)) {
    ssl_ctx_ = MakeSslContext(opts_.tls.get());
    if (!opts_.env) opts_.env = ProcessEnv();
  }

  Result<std::unique_ptr<WsConn>> Dial(const std::string& text, const HttpHeaders& headers,
                                       std::stop_token st) override {
    auto [url, err] = ParseUrl(text);
    if (err) return err;
    if (url.scheme != "ws" && url.scheme != "wss") return Error("websocket: bad scheme");
    std::optional<Url> proxy;
    if (opts_.use_proxy) {
      auto [p, perr] = ProxyForUrl(url, opts_.env);
      if (perr) return perr;
      proxy = std::move(p);
    }
    const DialFunc& dial = opts_.dial ? opts_.dial : GetNetDialContext();
    auto [nc, derr] = dial("tcp", proxy ? proxy->HostPort() : url.HostPort(), st);
    if (derr) return proxy ? derr.Wrap("proxyconnect tcp") : derr;
    std::unique_ptr<WsConnBase> conn;
    if (url.Secure()) {
      conn = std::make_unique<WsConnImpl<beast::ssl_stream<beast::tcp_stream>>>(std::move(nc), *ssl_ctx_);
    } else {
      conn = std::make_unique<WsConnImpl<beast::tcp_stream>>(std::move(nc));
    }
    conn->SetReadMessageMax(opts_.read_message_max);
    if (Error e = conn->Handshake(url, proxy, headers, opts_.handshake_timeout, st)) return e;
    return std::unique_ptr<WsConn>(std::move(conn));
  }

 private:
  WebsocketDialerOptions opts_;
  std::shared_ptr<asio::ssl::context> ssl_ctx_;
};

std::once_flag g_ws_once;
std::unique_ptr<WebsocketDialer> g_ws_dialer;

}  // namespace

std::unique_ptr<WebsocketDialer> NewWebsocketDialer(WebsocketDialerOptions opts) {
  return std::make_unique<BeastWebsocketDialer>(std::move(opts));
}

void InitWebsocketDialer(WebsocketDialerOptions opts) {
  std::call_once(g_ws_once, [&] { g_ws_dialer = NewWebsocketDialer(std::move(opts)); });
}

void InitWebsocketDialer(std::shared_ptr<const TlsConfig> tls) {
  WebsocketDialerOptions opts;
  opts.tls = std::move(tls);
  InitWebsocketDialer(std::move(opts));
}

WebsocketDialer& GetWebsocketDialer() {
  InitWebsocketDialer(WebsocketDialerOptions{});
  return *g_ws_dialer;
}

}  // namespace nubrix::net
