#include "net/stream_conn.h"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include "base/gofmt.h"
#include "net/dial.h"
#include "net/tls_context.h"

namespace nubrix::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

SteadyTime DeadlineWithin(std::chrono::milliseconds limit, SteadyTime cap) {
  auto now = std::chrono::steady_clock::now();
  if (cap - now <= limit) return cap;
  return now + limit;
}

void StreamConn::OnStop::operator()() const noexcept {
  self->cancelled_ = true;
  // Wakes the driving thread; it closes the socket itself, so the streams
  // are only ever touched by one thread.
  self->ioc_.stop();
}

StreamConn::StreamConn(asio::io_context& ioc, std::stop_token st) : ioc_(ioc), st_(st) {
  on_stop_.emplace(std::move(st), OnStop{this});
}

void StreamConn::Rebind(std::stop_token st) {
  on_stop_.reset();
  cancelled_ = false;
  st_ = st;
  on_stop_.emplace(std::move(st), OnStop{this});
}

bool StreamConn::StillOpen() {
  if (timed_out_ || (!tcp_ && !tls_)) return false;
  if (tls_) {
    // Bytes the server sent unasked may already sit above the socket: in
    // the read-ahead buffer, in the engine's input or decrypted in OpenSSL.
    SSL* ssl = tls_->native_handle();
    if (tls_->next_layer().Buffered() > 0 || SSL_pending(ssl) > 0 || BIO_pending(SSL_get_rbio(ssl)) > 0) return false;
  }
  auto& sock = Lowest().socket();
  if (!sock.is_open()) return false;
  boost::system::error_code ec, restore;
  sock.non_blocking(true, ec);
  if (ec) return false;
  uint8_t byte = 0;
  sock.receive(asio::buffer(&byte, 1), asio::socket_base::message_peek, ec);
  sock.non_blocking(false, restore);
  return ec == asio::error::would_block && !restore;
}

StreamConn::~StreamConn() {
  // No callback may run once the members are going away.
  on_stop_.reset();
}

void StreamConn::Drive(TcpStream& lowest, const bool& finished) {
  bool closed = false;
  while (!finished) {
    // A stop between restart() and the check below leaves the context
    // stopped, so run_one() returns at once and the loop comes back here.
    ioc_.restart();
    if (cancelled_ && !closed) {
      closed = true;
      lowest.close();
    }
    ioc_.run_one();
  }
}

Error StreamConn::Open(const Url& url, const StreamSetup& setup, const OpenLimits& limits) {
  if (cancelled_) return MakeCancelError();
  if (setup.use_proxy) {
    auto [p, perr] = ProxyForUrl(url, setup.env ? setup.env : ProcessEnv());
    if (perr) return Error(Sprintf("proxyconnect: %v", perr));
    proxy_ = std::move(p);
  }
  const DialFunc& dial = setup.dial ? setup.dial : GetNetDialContext();
  auto [nc, derr] = dial("tcp", proxy_ ? proxy_->HostPort() : url.HostPort(), st_);
  if (derr) return proxy_ ? derr.Wrap("proxyconnect tcp") : derr;
  remote_ = nc.RemoteAddress();
  tcp_.emplace(ioc_);
  boost::system::error_code ec;
  tcp_->socket().assign(asio::ip::tcp::v4(), static_cast<asio::ip::tcp::socket::native_handle_type>(nc.native()), ec);
  if (ec) return Error("adopt connection: " + ec.message());
  nc.Release();
  if (proxy_ && (url.Secure() || setup.tunnel_plain)) {
    if (Error e = Tunnel(url, limits)) return e;
    tunnelled_ = true;
  }
  if (url.Secure()) {
    if (!setup.ssl_ctx) return Error("tls: no configuration");
    if (Error e = Handshake(url, *setup.ssl_ctx, limits)) return e;
  }
  return {};
}

Error StreamConn::Tunnel(const Url& url, const OpenLimits& limits) {
  http::request<http::empty_body> req{http::verb::connect, url.HostPort(), 11};
  req.set(http::field::host, url.HostPort());
  if (std::string auth = ProxyAuthorization(*proxy_); !auth.empty()) req.set(http::field::proxy_authorization, auth);
  SteadyTime deadline = DeadlineWithin(limits.tunnel, limits.deadline);
  auto ec = Run(deadline, [&](auto done) { http::async_write(*tcp_, req, done); });
  if (ec) return Fail(ec, "proxyconnect");
  beast::flat_buffer buf;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // a CONNECT answer has no body
  ec = Run(deadline, [&](auto done) { http::async_read_header(*tcp_, buf, parser, done); });
  if (ec) return Fail(ec, "proxyconnect");
  if (parser.get().result_int() != 200) {
    return Error(Sprintf("proxyconnect tcp: %d %s", parser.get().result_int(), std::string(parser.get().reason())));
  }
  return {};
}

Error StreamConn::Handshake(const Url& url, asio::ssl::context& ctx, const OpenLimits& limits) {
  tls_.emplace(ReadAheadStream<TcpStream>(std::move(*tcp_)), ctx);
  tcp_.reset();
  if (Error e = PrepareTlsClient(tls_->native_handle(), url.host)) return e;
  auto ec = Run(DeadlineWithin(limits.handshake, limits.deadline),
                [&](auto done) { tls_->async_handshake(asio::ssl::stream_base::client, done); });
  if (cancelled_) return MakeCancelError();
  if (timed_out_) return Error("net/http: TLS handshake timeout", TimeoutError{});
  if (ec) return Error(HandshakeErrorText(tls_->native_handle(), ec.message()));
  return {};
}

Error StreamConn::Fail(const boost::system::error_code& ec, std::string_view what) const {
  if (cancelled_) return MakeCancelError();
  if (timed_out_ || ec == beast::error::timeout) {
    return Error(Sprintf("%s tcp %s: i/o timeout", what, remote_), TimeoutError{});
  }
  return Error(Sprintf("%s tcp %s: %s", what, remote_, ec.message()));
}

void StreamConn::Close() {
  if (tcp_ || tls_) Lowest().close();
}

TcpStream StreamConn::ReleasePlain() {
  TcpStream out(std::move(*tcp_));
  tcp_.reset();
  return out;
}

TlsStream StreamConn::ReleaseTls() {
  TlsStream out(std::move(*tls_));
  tls_.reset();
  return out;
}

}  // namespace nubrix::net
