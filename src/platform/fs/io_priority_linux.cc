#include "platform/fs/io_priority.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "base/sys_error.h"

namespace nubrix::platform {
namespace {
// From the kernel's ioprio interface, which glibc does not wrap.
constexpr int kWhoProcess = 1;  // IOPRIO_WHO_PROCESS: a thread, by its id
constexpr int kClassIdle = 3;   // IOPRIO_CLASS_IDLE
constexpr int kClassShift = 13;
}  // namespace

Error EnterBackgroundIo() {
  // Thread id 0 is the calling thread.
  if (syscall(SYS_ioprio_set, kWhoProcess, 0, kClassIdle << kClassShift) != 0) {
    return MakeSysError("ioprio_set", "idle class", errno);
  }
  return {};
}

}  // namespace nubrix::platform
