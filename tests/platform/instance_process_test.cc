// Two real agent processes: the second start hands its request to the
// running instance through the message sockets and ends.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/posix_util_linux.h"
#include "platform/shared_token.h"
#include "platform_test_env.h"

namespace nubrix::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// "Eventually" limits for a busy machine, not measurements.
constexpr auto kEventually = 60s;

int Count(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

class InstanceProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short, because socket paths below it are limited to 108 bytes.
    char tmpl[] = "/tmp/nbi-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* d : {"bin", "home", "config", "data", "cache", "run"}) fs::create_directories(root_ / d);
    fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    binary_ = root_ / "bin" / "nubrix-agent";
    fs::copy_file(NUBRIX_AGENT_BINARY, binary_);
    // This process reads the link block of the agents' session.
    env_.Set("XDG_RUNTIME_DIR", (root_ / "run").string());
  }

  void TearDown() override {
    for (auto& [pid, out] : procs_) {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
    if (auto [name, err] = SharedMemoryName(kSharedTokenName); !err) shm_unlink(name.c_str());
    fs::remove_all(root_);
  }

  // Starts the agent; its standard output goes to <root>/<tag>.out.
  pid_t Start(const std::string& tag, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {binary_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",
        "HOME=" + (root_ / "home").string(),
        "XDG_CONFIG_HOME=" + (root_ / "config").string(),
        "XDG_DATA_HOME=" + (root_ / "data").string(),
        "XDG_CACHE_HOME=" + (root_ / "cache").string(),
        "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
        "XDG_DATA_DIRS=" + (root_ / "data").string(),
        "XDG_CONFIG_DIRS=" + (root_ / "config").string(),
        "SSL_CERT_FILE=/etc/ssl/certs/ca-certificates.crt",
        "SSL_CERT_DIR=/etc/ssl/certs",
        "DBUS_SESSION_BUS_ADDRESS=disabled:",
        "TZ=UTC",
    };
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    std::string out = (root_ / (tag + ".out")).string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, cargv[0], &fa, &attr, cargv.data(), cenv.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    procs_.push_back({pid, out});
    return pid;
  }

  std::string Output(const std::string& tag) {
    std::ifstream in(root_ / (tag + ".out"));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  bool WaitForOutput(const std::string& tag, const std::string& text, int times = 1) {
    auto deadline = std::chrono::steady_clock::now() + kEventually;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Count(Output(tag), text) >= times) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The exit code, or -1 when it did not end in time or died of a signal.
  int WaitExit(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + kEventually;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        for (auto& p : procs_) {
          if (p.first == pid) p.first = -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  // Runs a second start to its end and returns its exit code.
  int Hand(const std::string& tag, std::vector<std::string> args) {
    args.insert(args.begin(), {"-update", "off"});
    return WaitExit(Start(tag, args));
  }

  pid_t StartFirst(const std::string& tag = "first") {
    pid_t pid = Start(tag, {"-update", "off", "-silent"});
    EXPECT_TRUE(WaitForOutput(tag, "Update skipped")) << Output(tag);
    return pid;
  }

  fs::path root_, binary_;
  testing::ScopedEnv env_;
  std::vector<std::pair<pid_t, std::string>> procs_;
};

TEST_F(InstanceProcess, SecondStartHandsOverTheLaunchRequestAndEnds) {
  StartFirst();
  EXPECT_EQ(Hand("second", {"-launch_game", "7", "-download_game", "9"}), 0);
  std::string second = Output("second");
  EXPECT_NE(second.find("Another instance detected, send info"), std::string::npos) << second;
  EXPECT_NE(second.find("Send launch request 7"), std::string::npos) << second;
  EXPECT_EQ(second.find("Update skipped"), std::string::npos) << second;
  EXPECT_TRUE(WaitForOutput("first", "ApMessage: 1026 7")) << Output("first");

  EXPECT_EQ(Hand("third", {"-download_game", "9"}), 0);
  EXPECT_TRUE(WaitForOutput("first", "ApMessage: 1027 9")) << Output("first");
  EXPECT_EQ(Hand("fourth", {}), 0);
  EXPECT_TRUE(WaitForOutput("first", "ApMessage: 1000 0")) << Output("first");
  EXPECT_EQ(Count(Output("first"), "ApMessage: 1026 7"), 1) << "the working instance hears each post once";
}

TEST_F(InstanceProcess, LinkRequestCarriesTheTokenAndMalformedLinksPostNothing) {
  StartFirst();
  const std::string hex = "00112233445566778899aabbccddeeffFFEEDDCCBBAA99887766554433221100";
  const std::string malformed[] = {
      "nubrix:link:42:" + hex.substr(0, 62),  "Nubrix:link:42:" + hex, "nubrix:link:42:" + hex + ":x",
      "nubrix:link:4294967296:" + hex,        "nubrix:link:-1:" + hex, "nubrix:link:42:" + hex.substr(0, 62) + "zz",
      "nubrix:open:42:" + hex,
  };
  int i = 0;
  for (const std::string& uri : malformed) {
    EXPECT_EQ(Hand("bad" + std::to_string(i++), {"-uri", uri, "-launch_game", "5"}), 0) << uri;
  }
  EXPECT_EQ(Hand("good", {"-uri", "nubrix:link:42:" + hex}), 0);
  EXPECT_TRUE(WaitForOutput("first", "ApMessage: 1400 42")) << Output("first");
  std::string first = Output("first");
  EXPECT_EQ(Count(first, "ApMessage:"), 1) << "malformed links post nothing, not even the launch:\n" << first;
  EXPECT_NE(Output("good").find("Send link request for 42"), std::string::npos);

  auto [block, err] = NewSharedToken();
  ASSERT_FALSE(err) << err.Text();
  LinkToken want{};
  for (size_t b = 0; b < want.size(); ++b) want[b] = static_cast<uint8_t>(std::stoi(hex.substr(b * 2, 2), nullptr, 16));
  EXPECT_EQ(block.Get().value, want);
  block.Close();
}

TEST_F(InstanceProcess, KilledInstanceLetsTheNextStartWorkAtOnce) {
  pid_t first = StartFirst();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  EXPECT_EQ(WaitExit(first), -1) << "killed by a signal";

  StartFirst("next");
  std::string next = Output("next");
  EXPECT_EQ(next.find("Another instance detected"), std::string::npos) << next;

  // The dead instance's socket is cleared by the next post; the new working
  // instance hears the request.
  EXPECT_EQ(Hand("after", {"-launch_game", "12"}), 0);
  EXPECT_TRUE(WaitForOutput("next", "ApMessage: 1026 12")) << Output("next");
}

}  // namespace
}  // namespace nubrix::platform
