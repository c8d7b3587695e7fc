// Children started without waiting are collected by the reaper's owned
// thread: none stays a zombie, and the reaper ends without waiting for
// children that still run.
#include "platform/child_reaper_linux.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix_util_linux.h"

namespace nubrix::platform {
namespace {

using namespace std::chrono_literals;

// The state letter of /proc/<pid>/stat; 0 once the process is gone.
char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  size_t paren = line.rfind(')');
  return paren + 2 < line.size() ? line[paren + 2] : 0;
}

bool Eventually(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + 30s;  // a busy machine, not a measurement
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(ChildReaper, CollectsEveryEndedChild) {
  ChildReaper reaper;
  std::vector<pid_t> pids;
  // A normal end, an exit code and a death by signal.
  for (const char* script : {"exit 0", "exit 3", "kill -9 $$"}) {
    auto [pid, err] = Spawn({"/bin/sh", "-c", script}, "", false);
    ASSERT_FALSE(err) << err.Text();
    pids.push_back(pid);
    reaper.Add(pid);
  }
  EXPECT_TRUE(Eventually([&] { return reaper.Pending() == 0; }));
  for (pid_t pid : pids) {
    EXPECT_EQ(ProcessState(pid), 0) << pid << " is left as a zombie";
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "already collected";
  }
}

TEST(ChildReaper, EndsWithoutWaitingForRunningChildren) {
  auto [pid, err] = Spawn({"/bin/sleep", "600"}, "", false);
  ASSERT_FALSE(err) << err.Text();
  {
    ChildReaper reaper;
    reaper.Add(pid);
    EXPECT_EQ(reaper.Pending(), 1u);
  }  // joins its thread here; the child goes on
  EXPECT_EQ(::kill(pid, 0), 0);
  ::kill(pid, SIGKILL);
  EXPECT_EQ(::waitpid(pid, nullptr, 0), pid);
}

}  // namespace
}  // namespace nubrix::platform
