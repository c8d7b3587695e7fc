// Helper programs the network tests run on loopback (dnsmasq, tinyproxy):
// started by the test, ended by their process id. Windows tests under Wine
// run the host's Linux programs (tools/devservice/wine_host.h).
#pragma once

#include <string>
#include <vector>

#include "test_os.h"

namespace nubrix::net::testing {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (a path) with output to `log_path`; false if it could
  // not be started. Arguments that name paths of this system reach the
  // program as its own.
  bool Start(const std::vector<std::string>& argv, const std::string& log_path);
  // True while the process has not ended.
  bool Running();
  void Stop();

 private:
  int pid_ = -1;
};

// `path` as the helper programs name it, for their configuration files.
std::string HelperPath(const std::string& path);

// Waits until something accepts TCP connections on 127.0.0.1:port.
bool WaitForTcpPort(int port, int timeout_ms = 10000);

}  // namespace nubrix::net::testing
