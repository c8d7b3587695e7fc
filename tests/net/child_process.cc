/*
 * Polls a loopback port with throwaway connections until one is accepted, so a test can hold back
 * until a helper it started is listening.
 */
#include "child_process.h"

#include <chrono>
#include <thread>

namespace nubrix::net::testing {

bool WaitForTcpPort(int port, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    TestSocket s = ConnectLoopback(port);
    if (s != kNoSocket) {
      CloseSocket(s);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace nubrix::net::testing
