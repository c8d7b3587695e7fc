// Where the agent's log file goes. Beside the executable as a rule (the
// Windows agent, a copy in a build or demo folder); an agent installed by
// the system's package manager lives in a folder the user cannot (and, as
// root, must not) write, so it keeps its log in the user's state folder,
// $XDG_STATE_HOME/nubrix/ (default ~/.local/state/nubrix/), private to the
// user.
#pragma once

#include <string>

#include "base/error.h"

namespace nubrix::platform {

// The log's path for the agent at `exe_path`; the state folder is made
// (0700) when it is the one chosen. An error when it cannot be made.
Result<std::string> AgentLogPath(const std::string& exe_path);

}  // namespace nubrix::platform
