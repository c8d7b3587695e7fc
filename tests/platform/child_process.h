// Child processes of a test: real agents started the way a user's shell
// would start them, in a folder of their own, and the tools run beside them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nubrix::platform::testing {

// The whole file; empty when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& path);

// Writes `data` to `path` through a new file renamed over the old one, with
// `perms`. False when any step failed or the file does not read back as
// `data`.
[[nodiscard]] bool WriteWholeFile(const std::filesystem::path& path, const std::string& data,
                                  std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                                                 std::filesystem::perms::owner_write);

// How often `needle` stands in `hay`, overlaps counted.
int CountOf(const std::string& hay, const std::string& needle);

// Where a child's standard output and error go; the files are made when
// missing.
struct ChildOutput {
  std::filesystem::path out{};
  // Empty: standard error goes where standard output goes.
  std::filesystem::path err{};
  // Add to the files instead of starting them afresh.
  bool append = false;
};

// Starts argv[0] (a path, or a name looked up in this test's PATH) with
// exactly `env`, from an empty signal mask as a shell would give it: the
// test runner may have signals blocked. -1 when it could not be started.
pid_t SpawnChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const ChildOutput& output);

// Waits up to `limit` for the child to end and collects it: its exit code,
// or 128 + the number of the signal that ended it. nullopt while it runs.
std::optional<int> WaitChild(pid_t pid, std::chrono::milliseconds limit);

// `env` with the entries of `changes` in place of those of the same name;
// a bare "NAME" removes that one.
std::vector<std::string> ChangeEnv(std::vector<std::string> env, const std::vector<std::string>& changes);

// A private folder for one test's agents, removed with the object: bin/ for
// the agent (its log file lands beside it) and a home and XDG folders of its
// own, so no real settings are touched.
class AgentSandbox {
 public:
  AgentSandbox() = default;
  ~AgentSandbox();
  AgentSandbox(const AgentSandbox&) = delete;
  AgentSandbox& operator=(const AgentSandbox&) = delete;

  // `pattern` ends in XXXXXX and is kept short: the agent's sockets live
  // below the runtime folder, and socket paths are limited to 108 bytes.
  // Copies `agent` into bin/ unless it is empty. False on failure.
  bool Create(const std::string& pattern, const std::filesystem::path& agent);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path binary() const { return root_ / "bin" / "nubrix-agent"; }
  std::filesystem::path runtime() const { return root_ / "runtime"; }

  // The environment of an agent started here (home, XDG folders, the
  // system's certificates, no session bus, UTC), with `changes` applied as
  // ChangeEnv does.
  std::vector<std::string> Env(const std::vector<std::string>& changes = {}) const;

  // Points the agent at a reference service on `address` ("host:port"):
  // the "custom" branch reads its endpoints from a file beside the program.
  // `updates` adds the update endpoint.
  // False when the file could not be written.
  [[nodiscard]] bool WriteEndpoints(const std::string& address, bool updates = false) const;

 private:
  std::filesystem::path root_;
};

}  // namespace nubrix::platform::testing
