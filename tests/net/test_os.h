// The system calls of the network test helpers that differ between BSD
// sockets and Winsock, and between POSIX and Windows processes. Loopback
// only: every socket made here is bound to or dials 127.0.0.1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nubrix::net::testing {

// A descriptor on POSIX, a SOCKET on Windows.
using TestSocket = std::intptr_t;
inline constexpr TestSocket kNoSocket = -1;

// Once per process before any socket: Winsock's start-up; on POSIX a
// write to a peer that hung up fails the write instead of raising SIGPIPE
// (OpenSSL writes through plain descriptors, without MSG_NOSIGNAL).
void PrepareTestSockets();

// A TCP listener on 127.0.0.1 at a port the system picks, or kNoSocket.
TestSocket ListenLoopback(int* port);
// The next connection, or kNoSocket when none came within `timeout_ms`.
TestSocket AcceptWithin(TestSocket listener, int timeout_ms);
// A TCP connection to 127.0.0.1:port, or kNoSocket when refused.
TestSocket ConnectLoopback(int port);
// Bytes moved (> 0), or <= 0 when the connection is gone.
long SendSome(TestSocket s, const char* data, size_t size);
long RecvSome(TestSocket s, char* buf, size_t size);
// Ends both directions: a call blocked on the socket in another thread
// returns.
void ShutdownSocket(TestSocket s);
void CloseSocket(TestSocket s);

// A loopback port that was free a moment ago (tcp or udp).
int FreePort(bool udp = false);

// Sets a variable of this process's environment to a UTF-8 value.
void SetEnvVar(const std::string& name, const std::string& value);

int CurrentProcessId();

}  // namespace nubrix::net::testing
