/*
 * Looks a program up along PATH and runs it directly, without a shell, so paths with spaces need
 * no quoting. The parent blocks until the child ends; a failed start or death by a signal gives
 * -1.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "host_program.h"

extern char** environ;

namespace nubrix::pack::testing {

std::optional<std::string> FindHostProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

int RunHostProgram(const std::string& program, const std::vector<std::filesystem::path>& args) {
  std::vector<std::string> words = {program};
  for (const auto& a : args) words.push_back(a.string());
  // The pointers go into the strings of words, so that vector must be complete first: a later
  // push_back could move them.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace nubrix::pack::testing
