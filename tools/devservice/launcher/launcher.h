// Starts nubrix-devservice as a child process and talks to its admin API.
// For integration tests and tools of other folders:
//
//   #include "devservice/launcher/launcher.h"
//   nubrix::devservice::Launcher svc;
//   auto err = svc.Start(kDevserviceBinary, {"--distr", dir});
//   svc.Admin("POST", "/knobs", R"({"prefix":"/distr/","status":500,"times":1})");
//   ... https://127.0.0.1:<svc.https_port()>/distr/..., trusting svc.ca_file()
//
// No network library needed: the admin API is plain HTTP on loopback.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/error.h"

namespace nubrix::devservice {

struct AdminReply {
  int status = 0;
  std::string body;
};

class Launcher {
 public:
  Launcher() = default;
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // Runs `binary` with `args` and waits (up to `timeout_s`) for its READY
  // line.
  Error Start(const std::string& binary, const std::vector<std::string>& args, int timeout_s = 60);
  // SIGTERM, then wait for the process.
  void Stop();

  int https_port() const { return https_port_; }
  int admin_port() const { return admin_port_; }
  const std::string& ca_file() const { return ca_file_; }
  std::string BaseUrl(const std::string& host = "127.0.0.1") const;
  pid_t pid() const { return pid_; }

  // One admin API call; `path` may carry a query.
  Result<AdminReply> Admin(const std::string& method, const std::string& path, const std::string& body = "") const;

 private:
  pid_t pid_ = -1;
  int https_port_ = 0;
  int admin_port_ = 0;
  std::string ca_file_;
};

// A minimal HTTP/1.1 exchange over plain TCP to 127.0.0.1:port (one request
// per connection).
Result<AdminReply> PlainHttp(int port, const std::string& method, const std::string& path, const std::string& body);

}  // namespace nubrix::devservice
