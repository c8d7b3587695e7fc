#include "log/log.h"
#include "platform/log_location.h"

namespace nubrix::platform {

// The set-up program installs into the user's own folder, which the user
// writes: the log stays beside the executable.
Result<std::string> AgentLogPath(const std::string& exe_path) { return log::LogPathForExecutable(exe_path); }

}  // namespace nubrix::platform
