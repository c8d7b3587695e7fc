#include "platform/fs/io_priority.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "base/sys_error.h"
#include "base/thread_start.h"

namespace nubrix::platform {
namespace {
// From the kernel's ioprio interface, which glibc does not wrap.
constexpr int kWhoProcess = 1;       // IOPRIO_WHO_PROCESS: a thread, by its id
constexpr int kClassBestEffort = 2;  // IOPRIO_CLASS_BE
constexpr int kClassShift = 13;
constexpr int kLowestLevel = 7;

// The lowest best-effort level, not the idle class: a journalling file
// system (ext4, XFS) commits the blocks and metadata of the agent's files
// before the fsync of any other program on it returns, and in the idle
// class those wait behind every other I/O of the disk, with that program
// waiting on them. Measured with scripts/bench-io.sh, the idle class left
// the foreground's p99 where it was and made its longest wait ten times
// as long.
Error EnterLowestLevel() {
  // Thread id 0 is the calling thread.
  if (syscall(SYS_ioprio_set, kWhoProcess, 0, (kClassBestEffort << kClassShift) | kLowestLevel) != 0) {
    return MakeSysError("ioprio_set", "lowest best-effort level", errno);
  }
  return {};
}

// The kernel already gives a new thread its starter's level; asking again
// keeps both systems on one path and costs a system call per thread.
void EnterLowestLevelOnStart() {
  IgnoreError(EnterLowestLevel(), "the thread keeps the level it was started with");
}

}  // namespace

Error EnterBackgroundIo() {
  SetInheritedThreadSetup(EnterLowestLevelOnStart);
  return EnterLowestLevel();
}

}  // namespace nubrix::platform
