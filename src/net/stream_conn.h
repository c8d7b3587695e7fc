// One outgoing connection as every protocol of the agent opens it: the dial
// function (to the environment's proxy when it names one, tunnelled with
// CONNECT where the protocol needs the raw stream), then TLS with the
// agent's verification. The HTTP client and the WebSocket dialer both open
// their connections here, so trust, proxying and time limits cannot drift
// apart. Internal to src/net; Beast-heavy, include it from .cc files only.
//
// A StreamConn is driven synchronously on the caller's thread by an
// io_context the caller owns: Run starts one asynchronous operation and
// runs the context until it completes. Every operation has a deadline on
// Beast's stream timer (the stream closes when it passes), and the stop
// token wakes the driving thread, which closes the socket, so a blocked
// read or handshake returns at once.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/net_conn.h"
#include "net/proxy.h"
#include "net/read_ahead_stream.h"
#include "net/tls_context.h"
#include "net/url.h"

namespace nubrix::net {

using TcpStream = boost::beast::tcp_stream;
// The TLS engine reads through a buffer of its own: one receive call per
// socketful instead of one per record.
using TlsStream = boost::beast::ssl_stream<ReadAheadStream<TcpStream>>;
using SteadyTime = std::chrono::steady_clock::time_point;

// Payload of an error caused by a deadline that passed.
struct TimeoutError {};

// How a client opens its connections; made once per client.
struct StreamSetup {
  std::shared_ptr<boost::asio::ssl::context> ssl_ctx;  // verification of every TLS peer
  DialFunc dial;                                       // null: GetNetDialContext()
  bool use_proxy = true;
  EnvLookup env;  // null: the process environment
  // A plain target behind a proxy is tunnelled too (a WebSocket needs the
  // raw stream); when false the caller talks HTTP to the proxy itself.
  bool tunnel_plain = false;
};

// The set-up of a client from its options (HttpClientOptions,
// WebsocketDialerOptions); `tunnel_plain` as above.
template <class Options>
StreamSetup MakeStreamSetup(const Options& opts, bool tunnel_plain = false) {
  return StreamSetup{.ssl_ctx = MakeSslContext(opts.tls.get()),
                     .dial = opts.dial,
                     .use_proxy = opts.use_proxy,
                     .env = opts.env ? opts.env : ProcessEnv(),
                     .tunnel_plain = tunnel_plain};
}

struct OpenLimits {
  std::chrono::milliseconds tunnel{60000};     // the CONNECT exchange
  std::chrono::milliseconds handshake{10000};  // the TLS handshake
  SteadyTime deadline = SteadyTime::max();     // none of it may run past this
};

// The earlier of `now + limit` and `cap`.
SteadyTime DeadlineWithin(std::chrono::milliseconds limit, SteadyTime cap);

class StreamConn {
 public:
  StreamConn(boost::asio::io_context& ioc, std::stop_token st);
  StreamConn(const StreamConn&) = delete;
  StreamConn& operator=(const StreamConn&) = delete;
  ~StreamConn();

  // Dials `url` (or its proxy), tunnels and shakes hands as needed. Errors:
  // a CancelError when the token stops; TimeoutError payload when a limit
  // passes; texts in the forms the rest of the agent logs ("proxyconnect
  // tcp: ...", "tls: failed to verify certificate: ...").
  Error Open(const Url& url, const StreamSetup& setup, const OpenLimits& limits);

  bool Cancelled() const { return cancelled_; }
  bool TimedOut() const { return timed_out_; }
  // The token of the request the connection serves.
  const std::stop_token& token() const { return st_; }

  // Binds an open connection to the next request's token, for a
  // connection kept between requests. Not while an operation runs.
  void Rebind(std::stop_token st);
  // Whether an idle connection can carry another request: open, with
  // nothing to read, neither in the socket nor received ahead (a server
  // that closed it has sent its end, and no byte may arrive unasked).
  // Does not block.
  bool StillOpen();
  bool Secure() const { return tls_.has_value(); }
  // The proxy in use, if any; `Tunnelled` says whether a CONNECT tunnel
  // carries the stream (else requests go to the proxy in absolute form).
  const std::optional<Url>& Proxy() const { return proxy_; }
  bool Tunnelled() const { return tunnelled_; }
  // "ip:port" of the peer actually dialled.
  const std::string& Remote() const { return remote_; }

  TcpStream& Lowest() { return tls_ ? tls_->next_layer().next_layer() : *tcp_; }
  // Caps each receive of a TLS connection at `limit` bytes (see
  // ReadAheadStream::LimitReceive); a plain one reads into its caller's
  // buffer already.
  void LimitReceive(size_t limit) {
    if (tls_) tls_->next_layer().LimitReceive(limit);
  }

  // Calls f with the stream to speak on: TLS or plain.
  template <class F>
  auto WithStream(F&& f) {
    if (tls_) return f(*tls_);
    return f(*tcp_);
  }

  // Starts one asynchronous operation with `start(handler)` and drives the
  // context until it completes, the deadline passes (beast::error::timeout,
  // the stream is closed) or the token stops (operation_aborted).
  template <class Start>
  boost::system::error_code Run(SteadyTime deadline, Start&& start, size_t* bytes = nullptr) {
    return RunOn(Lowest(), deadline, std::forward<Start>(start), bytes);
  }

  // The same for an operation on a stream released from this connection
  // (same context), e.g. the WebSocket upgrade; `lowest` is what a deadline
  // or a stop closes.
  template <class Start>
  boost::system::error_code RunOn(TcpStream& lowest, SteadyTime deadline, Start&& start, size_t* bytes = nullptr) {
    if (cancelled_) return boost::asio::error::operation_aborted;
    if (timed_out_) return boost::beast::error::timeout;
    if (deadline == SteadyTime::max()) {
      lowest.expires_never();
    } else {
      lowest.expires_at(deadline);
    }
    bool finished = false;
    boost::system::error_code result;
    start(Completion{&finished, &result, bytes});
    Drive(lowest, finished);
    if (result == boost::beast::error::timeout) timed_out_ = true;
    return result;
  }

  // The error of a failed operation; cancellation and time-outs come first
  // since they are why the socket failed ("read tcp 1.2.3.4:443: i/o
  // timeout").
  Error Fail(const boost::system::error_code& ec, std::string_view what) const;

  // Closes the connection now; pending operations complete with an error.
  void Close();

  // Hands the stream to a protocol that runs it on its own thread (the
  // WebSocket link). The StreamConn is spent afterwards.
  TcpStream ReleasePlain();
  TlsStream ReleaseTls();

 private:
  struct Completion {
    bool* finished;
    boost::system::error_code* result;
    size_t* bytes;
    void operator()(const boost::system::error_code& ec, size_t n) const {
      *finished = true;
      *result = ec;
      if (bytes) *bytes = n;
    }
    void operator()(const boost::system::error_code& ec) const { (*this)(ec, 0); }
  };
  struct OnStop {
    StreamConn* self;
    void operator()() const noexcept;
  };

  // Runs the context until `finished`; once the token has stopped it
  // closes `lowest`, which ends the pending operation.
  void Drive(TcpStream& lowest, const bool& finished);
  Error Tunnel(const Url& url, const OpenLimits& limits);
  Error Handshake(const Url& url, boost::asio::ssl::context& ctx, const OpenLimits& limits);

  boost::asio::io_context& ioc_;
  std::stop_token st_;
  std::optional<TcpStream> tcp_;
  std::optional<TlsStream> tls_;
  std::optional<Url> proxy_;
  bool tunnelled_ = false;
  std::string remote_;
  bool timed_out_ = false;
  std::atomic<bool> cancelled_{false};
  // Last: its callback may run while it is being built.
  std::optional<std::stop_callback<OnStop>> on_stop_;
};

}  // namespace nubrix::net
