// What the tests that run the real agent against the reference service
// share: the game states as the service sees them, waiting for a condition,
// files of a test game, and the tools run beside the agent.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace nubrix::app::testing
