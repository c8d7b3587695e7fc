// One client connection (plain or TLS) driven synchronously on the
// caller's thread. Internal to the HTTP transport; Beast-heavy.
//
// Every operation runs the private io_context until that operation
// completes. A periodic checker closes the socket when the operation's
// limit passes (connect/handshake limit, or the idle limit: no byte moved
// for that long), and the stop token posts a close, so a blocked read or
// handshake returns at once. The checker is cheap: it compares two clock
// readings a few times a second instead of re-arming a timer per read.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "net/net_conn.h"
#include "net/tls_context.h"
#include "base/gofmt.h"

namespace nubrix::net {

class StreamConn {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  struct Limits {
    std::chrono::milliseconds handshake;
    std::chrono::milliseconds idle;
    SteadyTime total_deadline = SteadyTime::max();
  };

  StreamConn(const Limits& limits, std::stop_token st)
      : limits_(limits), socket_(ioc_), checker_(ioc_) {
    auto shortest = std::min(limits_.idle, limits_.handshake);
    check_period_ = std::clamp(shortest / 8, std::chrono::milliseconds(5), std::chrono::milliseconds(250));
    on_stop_.emplace(st, std::function<void()>([this] {
                       cancelled_ = true;
                       boost::asio::post(ioc_, [this] { CloseSocket(); });
                     }));
  }
  StreamConn(const StreamConn&) = delete;
  StreamConn& operator=(const StreamConn&) = delete;
  ~StreamConn() { on_stop_.reset(); }

  bool Cancelled() const { return cancelled_; }

  Error Adopt(NetConn conn) {
    boost::system::error_code ec;
    remote_ = conn.RemoteAddress();
    socket_.assign(boost::asio::ip::tcp::v4(), static_cast<int>(conn.native()), ec);
    if (ec) return Error("adopt connection: " + ec.message());
    conn.Release();
    ArmChecker();
    return {};
  }

  // Opens a tunnel through an HTTP proxy to `host_port`.
  Error ProxyConnect(const std::string& host_port, const std::string& authorization) {
    namespace http = boost::beast::http;
    http::request<http::empty_body> req{http::verb::connect, host_port, 11};
    req.set(http::field::host, host_port);
    if (!authorization.empty()) req.set(http::field::proxy_authorization, authorization);
    auto ec = Run(limits_.idle, [&](auto done) { http::async_write(socket_, req, done); });
    if (ec) return Fail(ec, "proxyconnect tcp");
    boost::beast::flat_buffer buf;
    http::response_parser<http::empty_body> parser;
    parser.skip(true);  // a CONNECT answer has no body
    ec = Run(limits_.idle, [&](auto done) { http::async_read_header(socket_, buf, parser, done); });
    if (ec) return Fail(ec, "proxyconnect tcp");
    if (parser.get().result_int() != 200) {
      return Error(Sprintf("proxyconnect tcp: %d %s", parser.get().result_int(), std::string(parser.get().reason())));
    }
    return {};
  }

  Error Handshake(boost::asio::ssl::context& ctx, const std::string& host) {
    tls_.emplace(std::move(socket_), ctx);
    if (Error e = PrepareTlsClient(tls_->native_handle(), host)) return e;
    auto ec = Run(limits_.handshake, [&](auto done) {
      tls_->async_handshake(boost::asio::ssl::stream_base::client, [done](auto e) mutable { done(e, 0); });
    });
    if (cancelled_) return MakeCancelError();
    if (timed_out_) return Error("net/http: TLS handshake timeout");
    if (ec) return Error(HandshakeErrorText(tls_->native_handle(), ec.message()));
    return {};
  }

  template <class Msg>
  Error WriteRequest(Msg& msg) {
    auto ec = WithStream([&](auto& s) {
      return Run(limits_.idle, [&](auto done) { boost::beast::http::async_write(s, msg, done); });
    });
    return ec ? Fail(ec, "write") : Error();
  }

  template <class Parser>
  Error ReadHeader(boost::beast::flat_buffer& buf, Parser& parser) {
    auto ec = WithStream([&](auto& s) {
      return Run(limits_.idle, [&](auto done) { boost::beast::http::async_read_header(s, buf, parser, done); });
    });
    return ec ? Fail(ec, "read response") : Error();
  }

  template <class Parser>
  boost::system::error_code ReadParsed(boost::beast::flat_buffer& buf, Parser& parser) {
    return WithStream([&](auto& s) {
      return Run(limits_.idle, [&](auto done) { boost::beast::http::async_read_some(s, buf, parser, done); });
    });
  }

  Result<size_t> ReadSome(void* data, size_t size) {
    size_t got = 0;
    auto ec = WithStream([&](auto& s) {
      return Run(limits_.idle, [&](auto done) { s.async_read_some(boost::asio::buffer(data, size), done); }, &got);
    });
    if (got > 0) return got;
    if (ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated) {
      return Error("unexpected EOF");
    }
    if (ec) return Fail(ec, "read");
    return got;
  }

  // The error for a failed operation: cancellation and time-outs first,
  // since they are why the socket failed.
  Error Fail(const boost::system::error_code& ec, std::string_view what) {
    if (cancelled_) return MakeCancelError();
    if (timed_out_) {
      if (total_expired_) return Error("net/http: request canceled (Client.Timeout exceeded)");
      return Error(Sprintf("%s tcp %s: i/o timeout", what, remote_));
    }
    return Error(Sprintf("%s tcp %s: %s", what, remote_, ec.message()));
  }

 private:
  template <class F>
  boost::system::error_code WithStream(F&& f) {
    if (tls_) return f(*tls_);
    return f(socket_);
  }

  // Starts one asynchronous operation and runs the io_context until it
  // completes (or is aborted by the checker or the stop token).
  template <class Start>
  boost::system::error_code Run(std::chrono::milliseconds limit, Start&& start, size_t* bytes = nullptr) {
    if (cancelled_) return boost::asio::error::operation_aborted;
    if (timed_out_) return boost::asio::error::timed_out;
    op_deadline_ = std::chrono::steady_clock::now() + limit;
    op_pending_ = true;
    bool finished = false;
    boost::system::error_code result;
    start([&](const boost::system::error_code& ec, size_t n) {
      finished = true;
      result = ec;
      if (bytes) *bytes = n;
    });
    if (ioc_.stopped()) ioc_.restart();
    while (!finished) {
      if (ioc_.run_one() == 0) ioc_.restart();
    }
    op_pending_ = false;
    return result;
  }

  void ArmChecker() {
    checker_.expires_after(check_period_);
    checker_.async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      auto now = std::chrono::steady_clock::now();
      bool total = now >= limits_.total_deadline;
      if (op_pending_ && (now >= op_deadline_ || total)) {
        timed_out_ = true;
        total_expired_ = total;
        CloseSocket();
        return;
      }
      ArmChecker();
    });
  }

  void CloseSocket() {
    boost::system::error_code ignored;
    checker_.cancel();
    if (tls_) {
      tls_->next_layer().close(ignored);
    } else {
      socket_.close(ignored);
    }
  }

  Limits limits_;
  boost::asio::io_context ioc_{1};
  boost::asio::ip::tcp::socket socket_;
  std::optional<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> tls_;
  boost::asio::steady_timer checker_;
  std::chrono::milliseconds check_period_{250};
  std::string remote_;
  SteadyTime op_deadline_ = SteadyTime::max();
  bool op_pending_ = false;
  bool timed_out_ = false;
  bool total_expired_ = false;
  std::atomic<bool> cancelled_{false};
  std::optional<std::stop_callback<std::function<void()>>> on_stop_;
};

}  // namespace nubrix::net
