#include "net/socket_calls.h"

#include <winsock2.h>
#include <mstcpip.h>
#include <windows.h>

#include <vector>

namespace nubrix::net {

void SetTcpKeepAlive(NativeSocket s, std::chrono::seconds period) {
  if (period.count() <= 0) return;
  // One call that turns the probes on and sets both times, on every
  // Windows version the agent runs on.
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(std::chrono::milliseconds(period).count());
  values.keepaliveinterval = values.keepalivetime;
  DWORD returned = 0;
  ::WSAIoctl(static_cast<SOCKET>(s), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
             nullptr);
}

int WaitSockets(std::span<SocketWait> sockets, int timeout_ms) {
  if (sockets.empty()) {
    // WSAPoll fails at once on an empty set instead of waiting.
    ::Sleep(static_cast<DWORD>(timeout_ms < 0 ? 0 : timeout_ms));
    return 0;
  }
  std::vector<WSAPOLLFD> fds;
  fds.reserve(sockets.size());
  for (const SocketWait& s : sockets) {
    SHORT ev = (s.want_read ? POLLRDNORM : 0) | (s.want_write ? POLLWRNORM : 0);
    fds.push_back(WSAPOLLFD{static_cast<SOCKET>(s.socket), ev, 0});
  }
  int ready = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms);
  if (ready == SOCKET_ERROR) return -1;
  if (ready == 0) return 0;
  for (size_t i = 0; i < fds.size(); ++i) {
    sockets[i].readable = (fds[i].revents & (POLLRDNORM | POLLERR | POLLHUP)) != 0;
    sockets[i].writable = (fds[i].revents & POLLWRNORM) != 0;
  }
  return ready;
}

}  // namespace nubrix::net
