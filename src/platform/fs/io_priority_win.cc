#include "platform/fs/io_priority.h"

#include <windows.h>

#include "base/sys_error.h"

namespace nubrix::platform {

Error EnterBackgroundIo() {
  if (!SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN)) {
    return MakeSysError("SetThreadPriority", "background mode", static_cast<int>(GetLastError()));
  }
  return {};
}

}  // namespace nubrix::platform
