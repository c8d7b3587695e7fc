// Disk I/O that gives way: the distribution workers read and write whole
// games, and a game being played (or any program the user is waiting on)
// should not wait behind them.
#pragma once

#include "base/error.h"

namespace nubrix::platform {

// Puts the calling thread's disk I/O below the user's programs: on Linux
// at the lowest best-effort level (ioprio_set; the idle class would let
// them wait in the file system's journal behind it), on Windows in
// background mode (THREAD_MODE_BACKGROUND_BEGIN: low I/O and memory
// priority). Every thread started from it through StartThread
// (base/thread_start.h), and from those, enters the same first: Windows
// keeps the mode per thread. An error only says the system refused; the
// work can go on.
Error EnterBackgroundIo();

}  // namespace nubrix::platform
