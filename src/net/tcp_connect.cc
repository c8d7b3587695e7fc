#include "net/tcp_connect.h"

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <optional>

#include "base/gofmt.h"
#include "net/socket_calls.h"

namespace nubrix::net {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

void SetKeepAlive(tcp::socket& s, std::chrono::seconds period) {
  SetTcpKeepAlive(static_cast<NativeSocket>(s.native_handle()), period);
}

}  // namespace

Result<NetConn> ConnectTcp(const std::vector<std::string>& ips, const std::string& port,
                           const std::string& network, const ConnectOptions& opts, std::stop_token st) {
  if (ips.empty()) return Error(Sprintf("dial %s: no address", network));
  if (st.stop_requested()) return MakeCancelError();
  int port_num = 0;
  try {
    port_num = std::stoi(port);
  } catch (...) {
    port_num = -1;
  }
  if (port_num < 0 || port_num > 65535) return Error(Sprintf("dial %s: unknown port %q", network, port), LookupError{});

  asio::io_context ioc(1);
  tcp::socket socket(ioc);
  asio::steady_timer timer(ioc);
  std::atomic<bool> cancelled{false};
  bool timed_out = false;
  auto deadline = std::chrono::steady_clock::now() + opts.timeout;
  std::stop_callback on_stop(st, [&] {
    cancelled = true;
    asio::post(ioc, [&] {
      boost::system::error_code ignored;
      socket.close(ignored);
    });
  });

  std::string last_text;
  for (const auto& ip : ips) {
    boost::system::error_code ec;
    auto addr = asio::ip::make_address_v4(ip, ec);
    std::string target = ip + ":" + port;
    if (ec) {
      last_text = Sprintf("dial %s %s: invalid address", network, target);
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    socket = tcp::socket(ioc);
    socket.open(tcp::v4(), ec);
    if (ec) return Error(Sprintf("dial %s %s: socket: %s", network, target, ec.message()));
    std::optional<boost::system::error_code> result;
    socket.async_connect(tcp::endpoint(addr, static_cast<uint16_t>(port_num)),
                         [&](const boost::system::error_code& e) {
                           result = e;
                           timer.cancel();
                         });
    timer.expires_at(deadline);
    timer.async_wait([&](const boost::system::error_code& e) {
      if (!e) {
        timed_out = true;
        boost::system::error_code ignored;
        socket.close(ignored);
      }
    });
    ioc.restart();
    ioc.run();
    if (cancelled) return MakeCancelError();
    if (result && !*result) {
      SetKeepAlive(socket, opts.keep_alive);
      socket.set_option(tcp::no_delay(true), ec);
      std::string remote = target;
      NetConn conn(socket.release(), remote);
      return conn;
    }
    last_text = timed_out ? Sprintf("dial %s %s: i/o timeout", network, target)
                          : Sprintf("dial %s %s: connect: %s", network, target, result ? result->message() : "aborted");
    if (timed_out) break;
  }
  if (cancelled) return MakeCancelError();
  return Error(last_text);
}

}  // namespace nubrix::net
