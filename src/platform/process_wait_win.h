// Waiting for a process without polling, yet giving way to a stop request.
// Included only by *_win.cc files.
#pragma once

#include <windows.h>

#include <stop_token>

namespace nubrix::platform {

// Waits for the process or for a stop request, whichever comes first:
// WAIT_OBJECT_0 for the process, WAIT_OBJECT_0 + 1 for the stop, WAIT_FAILED
// (GetLastError) otherwise.
DWORD WaitForProcessOrStop(HANDLE process, std::stop_token stop);

}  // namespace nubrix::platform
