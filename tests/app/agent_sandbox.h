// The real agent as a child process against the reference service, in a
// private folder with its own HOME and XDG_* folders and a "custom" branch
// configuration beside the program, so a test never touches the user's
// settings or a running agent. The service serves the sandbox's "distr"
// folder as its builds. The folder, the service and the agent go away with
// the sandbox.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "devservice/launcher.h"

namespace nubrix::testing {

class AgentSandbox {
 public:
  using Json = nlohmann::json;
  // Generous: the machine running the tests may be busy.
  static constexpr std::chrono::seconds kEventually{90};

  // `service_args` are added to the service's command line.
  explicit AgentSandbox(const std::vector<std::string>& service_args = {}) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/nbx-agent-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
      return;
    }
    root_ = tmpl;
    for (const char* d : {"bin", "home", "config", "data", "cache", "runtime", "distr"}) fs::create_directories(root_ / d);
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    binary_ = root_ / "bin" / "nubrix-agent";
    fs::copy_file(NUBRIX_AGENT_BINARY, binary_);
    std::vector<std::string> args = {"--data-dir", (root_ / "svc").string(), "--distr", (root_ / "distr").string()};
    args.insert(args.end(), service_args.begin(), service_args.end());
    if (Error err = svc_.Start(NUBRIX_DEVSERVICE_BINARY, args)) {
      ADD_FAILURE() << "service: " << err.Text();
      return;
    }
    const std::string base = "127.0.0.1:" + std::to_string(svc_.https_port());
    // The "custom" branch reads its endpoints from a file beside the program.
    std::ofstream(root_ / "bin" / "nubrix-agent.json")
        << Json{{"endpoints", {{"auth-api", "https://" + base + "/auth"}, {"auth-api-failback", "https://" + base + "/auth"}}},
                {"download-url", "https://" + base + "/distr"},
                {"metrics-url", "wss://" + base + "/metrics?v=%s"},
                {"log-url", "https://" + base + "/log-api"}}
               .dump();
  }
  ~AgentSandbox() {
    Signal(SIGKILL);
    svc_.Stop();
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  AgentSandbox(const AgentSandbox&) = delete;
  AgentSandbox& operator=(const AgentSandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path distr() const { return root_ / "distr"; }
  nubrix::devservice::Launcher& service() { return svc_; }
  pid_t agent_pid() const { return pid_; }

  // Starts the agent headless, with the update check off; `extra_env` adds
  // "NAME=value" entries.
  void StartAgent(const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> argv = {binary_.string(), "-silent", "-update", "off", "-branch", "custom"};
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin", "HOME=" + (root_ / "home").string(), "XDG_CONFIG_HOME=" + (root_ / "config").string(),
        "XDG_DATA_HOME=" + (root_ / "data").string(), "XDG_CACHE_HOME=" + (root_ / "cache").string(),
        "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(), "SSL_CERT_FILE=" + svc_.ca_file(),
        "SSL_CERT_DIR=" + (root_ / "cache").string(), "DBUS_SESSION_BUS_ADDRESS=disabled:", "TZ=UTC"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (root_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (root_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    EXPECT_EQ(posix_spawn(&pid_, cargv[0], &fa, &attr, cargv.data(), cenv.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  // Sends `sig` to the agent; SIGKILL also collects it.
  void Signal(int sig) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    if (sig == SIGKILL) {
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  // The agent's exit code, or -1 when it has not ended within `limit` (or
  // ended by a signal).
  int WaitExit(std::chrono::milliseconds limit = kEventually) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  Json Admin(const std::string& method, const std::string& path, const std::string& body = "") {
    auto [reply, err] = svc_.Admin(method, path, body);
    EXPECT_FALSE(err) << err.Text();
    Json j = Json::parse(reply.body, nullptr, false);
    return j.is_discarded() ? Json() : j;
  }
  template <class Pred>
  static bool Eventually(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + kEventually;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Sessions the service has open on the WebSocket `path`.
  int Sessions(const std::string& path) {
    const Json all = Admin("GET", "/ws/sessions");  // kept: the loop below refers into it
    int n = 0;
    if (all.contains("sessions")) {
      for (const auto& s : all["sessions"]) n += s["path"] == path;
    }
    return n;
  }
  // What the agent printed and logged.
  std::string Output() const { return ReadFile(root_ / "stdout") + ReadFile(root_ / "bin" / "nubrix-agent.log"); }
  // How often the agent has printed `line` over all its starts.
  int Printed(const std::string& line) const {
    const std::string out = ReadFile(root_ / "stdout");
    int n = 0;
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
    return n;
  }

  static std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  nubrix::devservice::Launcher svc_;
  std::filesystem::path root_, binary_;
  pid_t pid_ = -1;
};

}  // namespace nubrix::testing
