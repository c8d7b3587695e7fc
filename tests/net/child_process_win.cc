/*
 * Hands each process operation to devservice, which runs the program on the host, and keeps only
 * the pid between calls.
 */
#include "child_process.h"
#include "devservice/launcher/wine_host.h"

namespace nubrix::net::testing {

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& log_path) {
  auto [pid, err] = devservice::StartHostProcess(argv, log_path);
  if (err) return false;
  pid_ = pid;
  return true;
}

bool ChildProcess::Running() { return pid_ > 0 && devservice::HostProcessRunning(pid_); }

void ChildProcess::Stop() {
  devservice::StopHostProcess(pid_);
  pid_ = -1;
}

std::string HelperPath(const std::string& path) {
  // When no host form can be had, the path goes back unchanged.
  auto [host, err] = devservice::HostPath(path);
  return err ? path : host;
}

}  // namespace nubrix::net::testing
