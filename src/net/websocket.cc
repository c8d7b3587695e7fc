// WebSocket links on Beast. The connection is opened by the shared set-up
// (stream_conn.h) and upgraded on the dialling thread; then each link owns
// one I/O thread running its io_context, and callers post operations to it
// and wait for their completion, which serialises writes with the pongs
// Beast sends while reading.
#include "net/websocket.h"

#include <atomic>
#include <cstdint>
#include <utility>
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
#include <thread>

#include "base/gofmt.h"
#include "net/stream_conn.h"
#include "net/url.h"

namespace nubrix::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::system::error_code;

namespace {

// Payload of the error for a message above the read limit.
struct ReadLimitExceeded {};

class WsConnBase : public WsConn {
 public:
  // The upgrade request, driven on the dialling thread by `sc` (whose
  // stream this link now holds) before the link's own thread starts.
  virtual Error Upgrade(StreamConn& sc, const Url& url, const HttpHeaders& headers, SteadyTime deadline) = 0;
  virtual void Start() = 0;
};

// One link over the stream the shared set-up opened (TcpStream or
// TlsStream), on the context that opened it.
template <class Next>
class WsConnImpl : public WsConnBase {
 public:
  WsConnImpl(std::unique_ptr<asio::io_context> ioc, Next next, size_t read_limit)
      : ioc_(std::move(ioc)),
        ws_(std::move(next)),
        write_timer_(*ioc_),
        read_limit_(read_limit),
        work_(asio::make_work_guard(*ioc_)) {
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
    // ReadPart enforces the limit itself: Beast's own check reports the
    // closing handshake's error rather than the size.
    ws_.read_message_max(0);
  }

  ~WsConnImpl() override {
    if (io_thread_.joinable()) {
      Close();
      work_.reset();
      ioc_->stop();
      io_thread_.join();
    }
  }

  Error Upgrade(StreamConn& sc, const Url& url, const HttpHeaders& headers, SteadyTime deadline) override {
    ws_.set_option(websocket::stream_base::decorator([&headers](websocket::request_type& req) {
      req.erase(http::field::user_agent);
      for (const auto& [k, v] : headers) req.set(k, v);
    }));
    websocket::response_type res;
    auto& lowest = beast::get_lowest_layer(ws_);
    error_code ec = sc.RunOn(lowest, deadline, [&](auto done) {
      ws_.async_handshake(res, url.HostHeader(), url.target, done);
    });
    response_.status = static_cast<int>(res.result_int());
    for (const auto& f : res) response_.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    response_.body = res.body();
    if (ec == websocket::error::upgrade_declined || (!ec && response_.status != 101)) {
      return Error("websocket: bad handshake", response_);
    }
    if (ec) {
      if (sc.Cancelled()) return MakeCancelError();
      if (ec == beast::error::timeout) return Error("websocket: handshake timeout", TimeoutError{});
      return Error("websocket: " + ec.message());
    }
    // From here on reads have no deadline (the component above watches the
    // server's pings and closes a silent link); writes carry their own.
    lowest.expires_never();
    websocket::stream_base::timeout t{};
    t.handshake_timeout = websocket::stream_base::none();
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    return {};
  }

  void Start() override {
    ioc_->restart();  // a stop during the dial left the context stopped
    io_thread_ = std::thread([this] { ioc_->run(); });
  }

  Result<WsMessage> ReadMessage() override {
    if (!read_failed_.IsNil()) return read_failed_;
    std::promise<Result<WsMessage>> done;
    auto result = done.get_future();
    asio::post(*ioc_, [&] { ReadPart(done); });
    Result<WsMessage> r = result.get();
    // After an oversized message the stream sits inside it; nothing read
    // later could be trusted to be a whole message.
    if (r.err.Is<ReadLimitExceeded>()) read_failed_ = r.err;
    return r;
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
    asio::post(*ioc_, [this] {
      error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
    });
  }

  const WsHandshakeResponse& HandshakeResponse() const override { return response_; }

 private:
  template <class Start>
  error_code RunWithDeadline(std::chrono::milliseconds deadline, Start&& start) {
    std::promise<error_code> done;
    auto result = done.get_future();
    write_timed_out_ = false;
    asio::post(*ioc_, [&] {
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

  // Reads frames of the current message on the I/O thread, never taking
  // more than one byte past the limit, so an oversized message is noticed
  // without being stored. Each piece moves at once from the small read
  // buffer into the message's own text, which grows by a quarter at a time
  // and is handed on whole: a message costs little more than its size, not
  // a doubled buffer plus a copy of it.
  void ReadPart(std::promise<Result<WsMessage>>& done) {
    // (0 lets Beast choose, for a limit that is no limit.)
    size_t room = read_limit_ == SIZE_MAX ? 0 : std::min(read_limit_ + 1 - message_.size(), kReadPiece);
    ws_.async_read_some(read_buf_, room, [this, &done](const error_code& ec, size_t) {
      if (ec) {
        read_buf_.clear();
        message_ = std::string();
        done.set_value(ReadError(ec));
        return;
      }
      const auto piece = read_buf_.data();
      if (message_.capacity() < message_.size() + piece.size()) {
        message_.reserve(message_.size() + piece.size() + message_.size() / 4);
      }
      message_.append(static_cast<const char*>(piece.data()), piece.size());
      read_buf_.consume(piece.size());
      if (message_.size() > read_limit_) {
        message_ = std::string();
        done.set_value(Error("websocket: read limit exceeded", ReadLimitExceeded{}));
        return;
      }
      if (!ws_.is_message_done()) {
        ReadPart(done);
        return;
      }
      WsMessage msg;
      msg.type = ws_.got_text() ? WsMessageType::kText : WsMessageType::kBinary;
      msg.data = std::exchange(message_, std::string());
      done.set_value(std::move(msg));
    });
  }

  Error ReadError(const error_code& ec) {
    if (ec == websocket::error::closed) {
      WsCloseError close{static_cast<uint16_t>(ws_.reason().code), std::string(ws_.reason().reason.data(), ws_.reason().reason.size())};
      std::string text = Sprintf("websocket: close %d", close.code);
      if (!close.reason.empty()) text += ": " + close.reason;
      return Error(text, close);
    }
    if (ec == websocket::error::message_too_big) return Error("websocket: read limit exceeded");
    return Error("websocket: read: " + ec.message());
  }

  Error WriteError(const error_code& ec) {
    if (!ec) return {};
    if (write_timed_out_) return Error("websocket: write: i/o timeout");
    if (ec == websocket::error::closed) return Error("websocket: close sent");
    return Error("websocket: write: " + ec.message());
  }

  std::unique_ptr<asio::io_context> ioc_;
  websocket::stream<Next> ws_;
  asio::steady_timer write_timer_;
  static constexpr size_t kReadPiece = size_t{1} << 20;
  beast::flat_buffer read_buf_;  // one piece at a time
  std::string message_;          // the message read so far
  size_t read_limit_;
  Error read_failed_;  // sticky: only the reading thread touches it
  std::mutex write_mu_;  // one write or close at a time on ws_
  std::atomic<bool> write_timed_out_{false};
  std::mutex handler_mu_;  // guards ping_handler_
  std::function<void(std::string_view)> ping_handler_;
  WsHandshakeResponse response_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread io_thread_;
};

class BeastWebsocketDialer : public WebsocketDialer {
 public:
  explicit BeastWebsocketDialer(WebsocketDialerOptions opts)
      : opts_(std::move(opts)), setup_(MakeStreamSetup(opts_, /*tunnel_plain=*/true)) {}

  Result<std::unique_ptr<WsConn>> Dial(const std::string& text, const HttpHeaders& headers,
                                       std::stop_token st) override {
    auto [url, err] = ParseUrl(text);
    if (err) return err;
    if (url.scheme != "ws" && url.scheme != "wss") return Error("websocket: bad scheme");
    // The handshake limit covers the tunnel, TLS and the upgrade together.
    SteadyTime deadline = std::chrono::steady_clock::now() + opts_.handshake_timeout;
    auto ioc = std::make_unique<asio::io_context>(1);
    asio::io_context& ctx = *ioc;
    std::unique_ptr<WsConnBase> conn;
    {
      StreamConn sc(ctx, st);
      if (Error e = sc.Open(url, setup_, OpenLimits{opts_.handshake_timeout, opts_.handshake_timeout, deadline})) {
        if (e.Is<TimeoutError>()) return Error("websocket: handshake timeout", TimeoutError{});
        return e;
      }
      if (sc.Secure()) {
        conn = std::make_unique<WsConnImpl<TlsStream>>(std::move(ioc), sc.ReleaseTls(), opts_.read_message_max);
      } else {
        conn = std::make_unique<WsConnImpl<TcpStream>>(std::move(ioc), sc.ReleasePlain(), opts_.read_message_max);
      }
      if (Error e = conn->Upgrade(sc, url, headers, deadline)) return e;
    }
    conn->Start();
    return std::unique_ptr<WsConn>(std::move(conn));
  }

 private:
  WebsocketDialerOptions opts_;
  StreamSetup setup_;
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
