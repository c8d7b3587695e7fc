/*
 * Runs programs for tests with a chosen environment and output files, and builds the throwaway
 * folder tree in which an agent runs. The usual path is Create, which makes the folders and copies
 * the program, then Env, whose result goes to SpawnChild, then WaitChild, which collects the pid
 * that SpawnChild returned. Create has to succeed before Env or WriteEndpoints is used, because
 * both build their paths from root_. The file helpers at the top serve the sandbox as well as
 * tests that read a child's output.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

namespace nubrix::platform::testing {

namespace fs = std::filesystem;

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WriteWholeFile(const fs::path& path, const std::string& data, fs::perms perms) {
  // Beside the target and renamed over it: a program that still runs from
  // the old file keeps it, where an open for writing would fail (ETXTBSY)
  // or change what that program runs.
  const fs::path tmp = path.string() + ".fixture-tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    // Flushing inside the condition brings out errors of buffered data while they can still be
    // reported. The enclosing block then closes the stream before the file gets its mode and its
    // final name.
    if (!out.write(data.data(), static_cast<std::streamsize>(data.size())) || !out.flush()) return false;
  }
  std::error_code ec;
  fs::permissions(tmp, perms, fs::perm_options::replace, ec);
  if (!ec) fs::rename(tmp, path, ec);
  if (ec) fs::remove(tmp, ec);
  return !ec && ReadWholeFile(path) == data;
}

int CountOf(const std::string& hay, const std::string& needle) {
  int n = 0;
  // The search resumes one character after the last hit, not after its end: "aa" in "aaa" is found
  // at 0 and at 1, so the count is 2.
  for (size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1)) ++n;
  return n;
}

pid_t SpawnChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const ChildOutput& output) {
  if (argv.empty()) return -1;
  // These arrays only borrow the strings of argv and env, which stay alive through the spawn call.
  // Both need the closing null pointer, since exec finds their end by it.
  std::vector<char*> cargv, cenv;
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const std::string& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  const int flags = O_WRONLY | O_CREAT | (output.append ? O_APPEND : O_TRUNC);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, output.out.c_str(), flags, 0644);
  if (output.err.empty()) {
    // File actions run in the order they were added, so descriptor 1 is already the output file
    // when it is duplicated. Both streams then share one file offset and do not overwrite each
    // other.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, output.err.c_str(), flags, 0644);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // The signal mask set above takes effect only with this flag.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // posix_spawnp returns an error number instead of setting errno, and pid is not to be relied on
  // after a failure, hence the reset to -1.
  if (posix_spawnp(&pid, cargv[0], &fa, &attr, cargv.data(), cenv.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return pid;
}

std::optional<int> WaitChild(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    // WNOHANG makes this a poll: 0 means the child still runs. It comes before the deadline check,
    // so even a limit of zero looks once.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> ChangeEnv(std::vector<std::string> env, const std::vector<std::string>& changes) {
  for (const std::string& c : changes) {
    // The "=" belongs to the key, so that "HOME" does not also match "HOMEPATH=x". A bare name has
    // no "=", and substr then takes all of it.
    const std::string key = c.substr(0, c.find('=')) + "=";
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(key); });
    // "TZ" only removes the entry, while "TZ=" leaves it set to an empty value. When a name occurs
    // twice in `changes`, the later one wins, as it erases the earlier.
    if (c.find('=') != std::string::npos) env.push_back(c);
  }
  return env;
}

AgentSandbox::~AgentSandbox() {
  // Empty when Create was not called or could not make the folder; there is nothing to remove
  // then.
  if (root_.empty()) return;
  std::error_code ec;
  fs::remove_all(root_, ec);
}

bool AgentSandbox::Create(const std::string& pattern, const fs::path& agent) {
  std::string name = pattern;
  // mkdtemp writes the chosen name over the X's, so it gets a copy it may change. root_ is set
  // right after, which lets the destructor clean up when a later step fails.
  if (::mkdtemp(name.data()) == nullptr) return false;
  root_ = name;
  std::error_code ec;
  for (const char* d : {"bin", "home", "config", "data", "cache", "runtime"}) {
    if (!fs::create_directories(root_ / d, ec)) return false;
  }
  // As the system makes it: the user's alone.
  fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return false;
  return agent.empty() || fs::copy_file(agent, binary(), ec);
}

bool AgentSandbox::WriteEndpoints(const std::string& address, bool updates) const {
  const std::string https = "https://" + address;
  nlohmann::json file = {{"endpoints", {{"auth-api", https + "/auth"}, {"auth-api-failback", https + "/auth"}}},
                         {"download-url", https + "/distr"},
                         {"metrics-url", "wss://" + address + "/metrics?v=%s"},
                         {"log-url", https + "/log-api"}};
  if (updates) file["update-url"] = https + "/update";
  return WriteWholeFile(root_ / "bin" / "nubrix-agent.json", file.dump());
}

std::vector<std::string> AgentSandbox::Env(const std::vector<std::string>& changes) const {
  std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",
      "HOME=" + (root_ / "home").string(),
      "XDG_CONFIG_HOME=" + (root_ / "config").string(),
      "XDG_DATA_HOME=" + (root_ / "data").string(),
      "XDG_CACHE_HOME=" + (root_ / "cache").string(),
      "XDG_RUNTIME_DIR=" + runtime().string(),
      "XDG_DATA_DIRS=" + (root_ / "data").string(),
      "XDG_CONFIG_DIRS=" + (root_ / "config").string(),
      "SSL_CERT_FILE=/etc/ssl/certs/ca-certificates.crt",
      "SSL_CERT_DIR=/etc/ssl/certs",
      "DBUS_SESSION_BUS_ADDRESS=disabled:",
      "TZ=UTC",
  };
  // A sanitized agent reports with the settings (and suppressions) the
  // test program runs with.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  // The changes come last, so a test can replace or remove any entry above, the sanitizer options
  // included.
  return ChangeEnv(env, changes);
}

}  // namespace nubrix::platform::testing
