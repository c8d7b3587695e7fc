// A connected socket handed from the dial function to the protocols above
// it (HTTP, WebSocket). Plain type: the native handle moves into whatever
// I/O library the user runs, so the dialer and its users stay decoupled.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace nubrix::net {

using NativeSocket = std::intptr_t;
inline constexpr NativeSocket kInvalidSocket = -1;

class NetConn {
 public:
  NetConn() = default;
  NetConn(NativeSocket s, std::string remote_address) : socket_(s), remote_(std::move(remote_address)) {}
  NetConn(NetConn&& o) noexcept : socket_(std::exchange(o.socket_, kInvalidSocket)), remote_(std::move(o.remote_)) {}
  NetConn& operator=(NetConn&& o) noexcept {
    if (this != &o) {
      Close();
      socket_ = std::exchange(o.socket_, kInvalidSocket);
      remote_ = std::move(o.remote_);
    }
    return *this;
  }
  NetConn(const NetConn&) = delete;
  NetConn& operator=(const NetConn&) = delete;
  ~NetConn() { Close(); }

  bool Valid() const { return socket_ != kInvalidSocket; }
  NativeSocket native() const { return socket_; }
  // "ip:port" of the peer.
  const std::string& RemoteAddress() const { return remote_; }
  // Gives up ownership (the caller now closes the socket).
  NativeSocket Release() { return std::exchange(socket_, kInvalidSocket); }
  void Close();

 private:
  NativeSocket socket_ = kInvalidSocket;
  std::string remote_;
};

// (network, "host:port", token) -> connection. The network is "tcp", "tcp4",
// "udp", ...; only stream networks make sense for the users in this folder.
using DialFunc = std::function<Result<NetConn>(std::string_view network, std::string_view address,
                                               std::stop_token st)>;

// Payload of a dial error that happened before any remote address was known
// (the name could not be resolved or the address was malformed).
struct LookupError {};

}  // namespace nubrix::net
