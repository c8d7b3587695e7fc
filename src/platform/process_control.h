// Ending a program the agent started (a game on a stop request).
#pragma once

#include <cstdint>

#include "base/error.h"
#include "platform/shell.h"

namespace nubrix::platform {

// Ends the process at once with `exit_code` where the system allows one
// (TerminateProcess on Windows). On Linux the handle is a process id, and
// only a child that has not been collected yet is killed (SIGKILL), so a
// recycled id never hits an unrelated program.
Error KillProcess(ProcessHandle handle, uint32_t exit_code);

}  // namespace nubrix::platform
