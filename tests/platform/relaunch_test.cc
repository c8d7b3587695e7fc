// The system calls of the self-updater's hand-over on Linux: the atomic
// replacement, a fresh program file that never follows a planted link, the
// predecessor's id across the start, and the bounded wait for it to end.
#include "platform/relaunch.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stop_token>

#include "platform/posix_util_linux.h"

namespace nubrix::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class RelaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/nbx-relaunch-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(RelaunchTest, ReplaceFileSwapsInTheNewFileWhole) {
  std::ofstream(dir_ / "agent") << "old";
  std::ofstream(dir_ / "agent.new") << "new build";
  ASSERT_FALSE(ReplaceFile((dir_ / "agent.new").string(), (dir_ / "agent").string()));
  EXPECT_EQ(ReadFile(dir_ / "agent"), "new build");
  EXPECT_FALSE(fs::exists(dir_ / "agent.new"));
  // With no source file the call must report an error and leave the target as it was; the contents
  // are read again below to prove it.
  EXPECT_TRUE(ReplaceFile((dir_ / "missing").string(), (dir_ / "agent").string()));
  EXPECT_EQ(ReadFile(dir_ / "agent"), "new build");
}

// The name is taken by a link to another file. Opening it for writing in the usual way would
// overwrite the victim, so the link has to give way to a new file.
TEST_F(RelaunchTest, ExecutableFileIsMadeAfreshNeverThroughAPlantedLink) {
  std::ofstream(dir_ / "victim") << "keep me";
  fs::create_symlink(dir_ / "victim", dir_ / "agent-update");
  auto [file, err] = CreateExecutableFile((dir_ / "agent-update").string());
  ASSERT_FALSE(err) << err.Text();
  const std::string text = "#!/bin/sh\n";
  ASSERT_FALSE(file.Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
  ASSERT_FALSE(file.Close());
  ASSERT_FALSE(SyncFile((dir_ / "agent-update").string()));
  EXPECT_EQ(ReadFile(dir_ / "victim"), "keep me");
  EXPECT_FALSE(fs::is_symlink(dir_ / "agent-update"));
  EXPECT_EQ(ReadFile(dir_ / "agent-update"), text);
  struct stat st{};
  ASSERT_EQ(::stat((dir_ / "agent-update").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_FALSE(st.st_mode & (S_IWGRP | S_IWOTH));
}

TEST_F(RelaunchTest, PredecessorIdReadFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    std::optional<uint32_t> want;
  };
  // Only a whole, nonzero number that fits 32 bits counts: "12x" has a tail, and 99999999999 is
  // above 4294967295.
  const Case cases[] = {{"1234", 1234u}, {nullptr, std::nullopt}, {"", std::nullopt},
                        {"12x", std::nullopt}, {"0", std::nullopt}, {"99999999999", std::nullopt}};
  for (const Case& tc : cases) {
    if (tc.value) {
      ::setenv("NUBRIX_UPDATE_PREDECESSOR", tc.value, 1);
    } else {
      ::unsetenv("NUBRIX_UPDATE_PREDECESSOR");
    }
    EXPECT_EQ(PredecessorPid(), tc.want) << (tc.value ? tc.value : "unset");
  }
  ::unsetenv("NUBRIX_UPDATE_PREDECESSOR");
}

TEST_F(RelaunchTest, WaitForAProcessEndsWhenItIsGoneOrTheWaitIsOver) {
  auto [pid, err] = Spawn({"sleep", "30"}, "", true);
  ASSERT_FALSE(err);
  // The child sleeps for 30 s, so a wait of 50 ms runs out first and must say the process is still
  // there.
  EXPECT_FALSE(WaitProcessGone(static_cast<uint32_t>(pid), 50ms, {}));
  std::stop_source stopped;
  stopped.request_stop();
  // The stop is already requested, so the wait must give up at once. If the token were ignored,
  // the sleep, started earlier, would end before these 30 s do and the result would be true.
  EXPECT_FALSE(WaitProcessGone(static_cast<uint32_t>(pid), 30s, stopped.get_token()));
  ::kill(pid, SIGKILL);
  // The killed child is not reaped until the waitpid below, so it is still a zombie here; the wait
  // has to count that as gone or it would last the full 30 s.
  EXPECT_TRUE(WaitProcessGone(static_cast<uint32_t>(pid), 30s, {}));
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace nubrix::platform
