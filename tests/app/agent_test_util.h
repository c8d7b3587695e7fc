// What the tests that run the real agent against the reference service
// share: the game states as the service sees them, waiting for a condition,
// files of a test game, and the tools run beside the agent.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "devservice/launcher/launcher.h"

extern char** environ;

namespace nubrix::app::testing {

// Game states as the service sees them.
enum : int {
  kNone = 0,
  kChecking = 1,
  kDownloading = 2,
  kIncomplete = 3,
  kInstalled = 6,
  kUpdateAvailable = 7,
  kUpdating = 8,
  kRemoving = 9,
  kRunning = 10,
  kNeedsCheck = 11,
};

// Generous: the machine running the tests may be busy; "eventually" limits,
// not measurements.
inline constexpr std::chrono::milliseconds kEventually = std::chrono::seconds(90);

template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = kEventually) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Writes a file of the test, making its folders; a failure fails the test.
inline void WriteFile(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
  if (!out.flush()) ADD_FAILURE() << "cannot write " << p;
}

// Bytes that do not compress, the same for the same seed.
inline std::string Noise(size_t n, unsigned seed) {
  std::mt19937 rnd(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rnd());
  return s;
}

// Runs a program (argv[0] a path, never a shell) to its end with its output
// discarded; its exit code, or -1.
inline int RunProgram(std::vector<std::string> argv) {
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A test of the real agent against the reference service in a sandbox of
// its own: the builds the service serves are made in distr_, the test
// starts the agent into agent_, and both end with the test.
class AgentServiceTest : public ::testing::Test {
 protected:
  // `sandbox_pattern` ends in XXXXXX and stays short (socket paths).
  explicit AgentServiceTest(std::string sandbox_pattern) : pattern_(std::move(sandbox_pattern)) {}

  void SetUp() override {
    ASSERT_TRUE(box_.Create(pattern_, NUBRIX_AGENT_BINARY));
    distr_ = box_.root() / "distr";
    std::filesystem::create_directories(distr_);
    ASSERT_FALSE(svc_.Start(NUBRIX_DEVSERVICE_BINARY, {"--data-dir", (box_.root() / "svc").string(), "--distr",
                                                       distr_.string(), "--ws-ping-ms", "1000"}));
    ASSERT_TRUE(box_.WriteEndpoints("127.0.0.1:" + std::to_string(svc_.https_port())));
  }
  void TearDown() override {
    KillAgent();
    svc_.Stop();
  }

  void KillAgent() {
    if (agent_ <= 0) return;
    ::kill(agent_, SIGKILL);
    ::waitpid(agent_, nullptr, 0);
    agent_ = -1;
  }

  nlohmann::json Admin(const std::string& method, const std::string& path, const std::string& body = "") {
    auto [reply, err] = svc_.Admin(method, path, body);
    EXPECT_FALSE(err) << err.Text();
    nlohmann::json j = nlohmann::json::parse(reply.body, nullptr, false);
    return j.is_discarded() ? nlohmann::json() : j;
  }
  // What the agent printed and logged.
  std::string Output() {
    return platform::testing::ReadWholeFile(box_.root() / "stdout") +
           platform::testing::ReadWholeFile(box_.root() / "bin" / "nubrix-agent.log");
  }

  platform::testing::AgentSandbox box_;
  devservice::Launcher svc_;
  std::filesystem::path distr_;
  pid_t agent_ = -1;

 private:
  std::string pattern_;
};

}  // namespace nubrix::app::testing
