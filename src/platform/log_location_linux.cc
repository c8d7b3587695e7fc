#include <sys/stat.h>

#include <cerrno>

#include "log/log.h"
#include "platform/log_location.h"
#include "platform/posix_util_linux.h"

namespace nubrix::platform {
namespace {

// Folders only the package manager writes to.
bool InstalledBySystem(const std::string& exe_path) {
  return exe_path.starts_with("/usr/") || exe_path.starts_with("/opt/");
}

std::string XdgStateHome() {
  std::string v = Getenv("XDG_STATE_HOME");
  // The base-directory rules ignore relative paths.
  if (!v.empty() && v[0] == '/') return v;
  return HomeDir() + "/.local/state";
}

}  // namespace

Result<std::string> AgentLogPath(const std::string& exe_path) {
  if (!InstalledBySystem(exe_path)) return log::LogPathForExecutable(exe_path);
  const std::string state = XdgStateHome();
  for (size_t slash = state.find('/', 1);; slash = state.find('/', slash + 1)) {
    std::string part = state.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return ErrnoError("mkdir " + part, errno);
    if (slash == std::string::npos) break;
  }
  const std::string dir = state + "/nubrix";
  if (Error err = EnsurePrivateDir(dir)) return err;
  const size_t cut = exe_path.find_last_of('/');
  return log::LogPathForExecutable(dir + "/" + exe_path.substr(cut + 1));
}

}  // namespace nubrix::platform
