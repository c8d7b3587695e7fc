// Disk I/O that gives way: the distribution workers read and write whole
// games, and a game being played (or any program the user is waiting on)
// should not wait behind them.
#pragma once

#include "base/error.h"

namespace nubrix::platform {

// Puts the calling thread's disk I/O in the lowest class the system has:
// on Linux the idle I/O class (ioprio_set), on Windows background mode
// (THREAD_MODE_BACKGROUND_BEGIN: low I/O and memory priority). Every
// thread started from it through StartThread (base/thread_start.h), and
// from those, enters the same class first: Windows keeps the mode per
// thread. An error only says the system refused; the work can go on.
Error EnterBackgroundIo();

}  // namespace nubrix::platform
