/*
 * Implements the test helpers' socket and process functions with POSIX calls, turning failures
 * into plain values: kNoSocket for sockets, 0 for ports. Listening and port probing both bind port
 * 0 on loopback and then ask the kernel which port it chose. Apart from the process-wide SIGPIPE
 * setting the functions share no state; the caller owns each socket it gets and ends it with
 * CloseSocket.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "test_os.h"

namespace nubrix::net::testing {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

// getsockname fills in the port in network byte order, hence ntohs. 0 can stand for failure
// because a bound TCP or UDP socket has a non-zero port.
int BoundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

}  // namespace

void PrepareTestSockets() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

TestSocket ListenLoopback(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = Loopback(0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return kNoSocket;
  }
  *port = BoundPort(fd);
  return fd;
}

TestSocket AcceptWithin(TestSocket listener, int timeout_ms) {
  pollfd p{static_cast<int>(listener), POLLIN, 0};
  // poll gives 0 on a timeout and -1 on an error such as an interrupting signal. Both read as no
  // connection, so a caller that wants to go on waiting calls again.
  if (::poll(&p, 1, timeout_ms) <= 0) return kNoSocket;
  int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? kNoSocket : fd;
}

TestSocket ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  sockaddr_in addr = Loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return kNoSocket;
  }
  return fd;
}

long SendSome(TestSocket s, const char* data, size_t size) {
  return static_cast<long>(::send(static_cast<int>(s), data, size, MSG_NOSIGNAL));
}

long RecvSome(TestSocket s, char* buf, size_t size) {
  return static_cast<long>(::recv(static_cast<int>(s), buf, size, 0));
}

void ShutdownSocket(TestSocket s) { ::shutdown(static_cast<int>(s), SHUT_RDWR); }

void CloseSocket(TestSocket s) { ::close(static_cast<int>(s)); }

int FreePort(bool udp) {
  int fd = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr = Loopback(0);
  // The port must be read before the close. Nothing reserves it afterwards, so the caller should
  // bind it soon.
  int port = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? BoundPort(fd) : 0;
  ::close(fd);
  return port;
}

void SetEnvVar(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

int CurrentProcessId() { return static_cast<int>(::getpid()); }

}  // namespace nubrix::net::testing
