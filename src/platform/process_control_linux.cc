#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

#include "base/sys_error.h"
#include "platform/process_control.h"

namespace nubrix::platform {

Error KillProcess(ProcessHandle handle, uint32_t) {
  if (handle <= 0) return Error("invalid process handle");
  auto pid = static_cast<pid_t>(handle);
  // Still our child and not collected: only then does the id surely name
  // the process we started. WNOWAIT leaves it for the waiting helper.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return MakeSysError("waitid", std::to_string(pid), errno);
  }
  if (info.si_pid == pid) return {};  // already ended; the waiter collects it
  if (::kill(pid, SIGKILL) != 0) return MakeSysError("kill", std::to_string(pid), errno);
  return {};
}

}  // namespace nubrix::platform
