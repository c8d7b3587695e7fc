// Disk I/O that gives way: the distribution workers read and write whole
// games, and a game being played (or any program the user is waiting on)
// should not wait behind them.
#pragma once

#include "base/error.h"

namespace nubrix::platform {

// Puts the calling thread's disk I/O in the lowest class the system has:
// on Linux the idle I/O class (ioprio_set), which threads started from it
// afterwards inherit; on Windows background mode
// (THREAD_MODE_BACKGROUND_BEGIN: low I/O and memory priority), for this
// thread alone. An error only says the system refused; the work can go on.
Error EnterBackgroundIo();

}  // namespace nubrix::platform
