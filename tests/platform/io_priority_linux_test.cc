// The I/O priority of a task's threads: the lowest best-effort level
// reaches every thread started from the task, and never the idle class,
// in which the journal of the file system would hold other programs'
// fsyncs behind the task.
#include "platform/fs/io_priority.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "base/thread_start.h"

namespace nubrix::platform {
namespace {

constexpr long kLowestBestEffort = (2 << 13) | 7;

long ThisThreadsPriority() { return syscall(SYS_ioprio_get, 1, 0); }

TEST(IoPriority, EveryThreadOfATaskAtTheLowestBestEffortLevel) {
  long normal = 0, task = 0, started = 0, grandchild = 0, beside = 0;
  std::jthread([&] {
    normal = ThisThreadsPriority();
    ASSERT_FALSE(EnterBackgroundIo());
    task = ThisThreadsPriority();
    StartThread([&] {
      started = ThisThreadsPriority();
      StartThread([&] { grandchild = ThisThreadsPriority(); }).join();
    }).join();
  }).join();
  std::jthread([&] { beside = ThisThreadsPriority(); }).join();
  EXPECT_EQ(task, kLowestBestEffort);
  EXPECT_EQ(started, kLowestBestEffort);
  EXPECT_EQ(grandchild, kLowestBestEffort);
  EXPECT_EQ(beside, normal);  // a thread of another task keeps its own
}

}  // namespace
}  // namespace nubrix::platform
