#include "platform/fs/io_priority.h"

#include <windows.h>

#include "base/sys_error.h"
#include "base/thread_start.h"

namespace nubrix::platform {
namespace {

Error EnterBackgroundMode() {
  if (!SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN)) {
    return MakeSysError("SetThreadPriority", "background mode", static_cast<int>(GetLastError()));
  }
  return {};
}

// Background mode belongs to one thread: each thread started from a task
// enters it itself, before its first read or write.
void EnterBackgroundModeOnStart() {
  IgnoreError(EnterBackgroundMode(), "the thread's I/O keeps normal priority; the work goes on");
}

}  // namespace

Error EnterBackgroundIo() {
  SetInheritedThreadSetup(EnterBackgroundModeOnStart);
  return EnterBackgroundMode();
}

}  // namespace nubrix::platform
