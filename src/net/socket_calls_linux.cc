#include "net/socket_calls.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <vector>

namespace nubrix::net {

void SetTcpKeepAlive(NativeSocket s, std::chrono::seconds period) {
  if (period.count() <= 0) return;
  int fd = static_cast<int>(s);
  int on = 1;
  int secs = static_cast<int>(period.count());
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

int WaitSockets(std::span<SocketWait> sockets, int timeout_ms) {
  std::vector<pollfd> fds;
  fds.reserve(sockets.size());
  for (const SocketWait& s : sockets) {
    short ev = (s.want_read ? POLLIN : 0) | (s.want_write ? POLLOUT : 0);
    fds.push_back(pollfd{static_cast<int>(s.socket), ev, 0});
  }
  int ready = ::poll(fds.data(), fds.size(), timeout_ms);
  if (ready <= 0) return ready;
  for (size_t i = 0; i < fds.size(); ++i) {
    sockets[i].readable = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
    sockets[i].writable = (fds[i].revents & POLLOUT) != 0;
  }
  return ready;
}

}  // namespace nubrix::net
