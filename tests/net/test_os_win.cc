/*
 * Provides the test helpers over Winsock and the Win32 API. The functions that create a socket
 * first run PrepareTestSockets, so they work even if no caller has started Winsock; the others
 * take a handle that is already open. Handles cross the interface as TestSocket by way of Wrap and
 * Native, and ports are found by binding port 0 and reading back the choice. Environment strings
 * pass through Utf16 because the wide calls need UTF-16.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "test_os.h"

namespace nubrix::net::testing {
namespace {

// The first conversion only measures and the second fills the string. The length is passed
// explicitly, so no terminator is counted: a letter of two UTF-8 bytes gives n = 1. For an empty
// input the call returns 0 and the result is an empty string.
std::wstring Utf16(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<u_short>(port));
  return addr;
}

int BoundPort(SOCKET s) {
  sockaddr_in addr{};
  int len = sizeof addr;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

SOCKET Native(TestSocket s) { return static_cast<SOCKET>(s); }

// SOCKET is unsigned, so its failure value is mapped by name and callers can test for kNoSocket
// alone.
TestSocket Wrap(SOCKET s) { return s == INVALID_SOCKET ? kNoSocket : static_cast<TestSocket>(s); }

}  // namespace

void PrepareTestSockets() {
  // Left started for the life of the process: the code under test shares
  // Winsock and may still hold sockets when the last server goes.
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

TestSocket ListenLoopback(int* port) {
  PrepareTestSockets();
  // The handle is not inheritable, so a child process started by a test cannot keep the port
  // occupied after the listener is closed.
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return kNoSocket;
  // Exclusive: on Windows SO_REUSEADDR would let another program take the
  // port from under the test.
  BOOL one = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in addr = Loopback(0);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 64) != 0) {
    ::closesocket(s);
    return kNoSocket;
  }
  *port = BoundPort(s);
  return Wrap(s);
}

TestSocket AcceptWithin(TestSocket listener, int timeout_ms) {
  WSAPOLLFD p{Native(listener), POLLRDNORM, 0};
  if (::WSAPoll(&p, 1, timeout_ms) <= 0) return kNoSocket;
  return Wrap(::accept(Native(listener), nullptr, nullptr));
}

TestSocket ConnectLoopback(int port) {
  PrepareTestSockets();
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return kNoSocket;
  sockaddr_in addr = Loopback(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::closesocket(s);
    return kNoSocket;
  }
  return Wrap(s);
}

long SendSome(TestSocket s, const char* data, size_t size) {
  // Winsock takes the length as an int, which a larger size_t would not fit. A 3 GiB buffer is cut
  // to 1 GiB here, so the caller has to loop on the returned count.
  int n = size > 1 << 30 ? 1 << 30 : static_cast<int>(size);
  return ::send(Native(s), data, n, 0);
}

long RecvSome(TestSocket s, char* buf, size_t size) {
  int n = size > 1 << 30 ? 1 << 30 : static_cast<int>(size);
  return ::recv(Native(s), buf, n, 0);
}

void ShutdownSocket(TestSocket s) { ::shutdown(Native(s), SD_BOTH); }

void CloseSocket(TestSocket s) { ::closesocket(Native(s)); }

int FreePort(bool udp) {
  PrepareTestSockets();
  SOCKET s = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, udp ? IPPROTO_UDP : IPPROTO_TCP);
  if (s == INVALID_SOCKET) return 0;
  sockaddr_in addr = Loopback(0);
  int port = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? BoundPort(s) : 0;
  ::closesocket(s);
  return port;
}

void SetEnvVar(const std::string& name, const std::string& value) {
  // The C runtime's copy and the process's, from UTF-8 (the narrow call
  // would read the value in the ANSI code page).
  ::_wputenv_s(Utf16(name).c_str(), Utf16(value).c_str());
}

int CurrentProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

}  // namespace nubrix::net::testing
