// Two real agent processes: the second start hands its request to the
// running instance through the message sockets and ends.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/autorun.h"
#include "platform/posix_util_linux.h"
#include "platform/shared_token.h"
#include "child_process.h"
#include "platform_test_env.h"

namespace nubrix::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// "Eventually" limits for a busy machine, not measurements.
constexpr auto kEventually = 60s;

using testing::CountOf;
using testing::ReadWholeFile;

class InstanceProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box_.Create("/tmp/nbi-XXXXXX", NUBRIX_AGENT_BINARY));
    root_ = box_.root();
    binary_ = box_.binary();
    // This process reads the link block of the agents' session.
    env_.Set("XDG_RUNTIME_DIR", box_.runtime().string());
  }

  void TearDown() override {
    for (auto& [pid, out] : procs_) {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }

  // Starts the agent; its standard output goes to <root>/<tag>.out. Entries
  // of `extra_env` replace the defaults of the same name ("NAME" alone
  // removes one).
  pid_t Start(const std::string& tag, const std::vector<std::string>& args,
              const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> argv = {binary_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out = (root_ / (tag + ".out")).string();
    pid_t pid = testing::SpawnChild(argv, box_.Env(extra_env), {out, "/dev/null"});
    EXPECT_GT(pid, 0);
    procs_.push_back({pid, out});
    return pid;
  }

  std::string Output(const std::string& tag) { return ReadWholeFile(root_ / (tag + ".out")); }

  bool WaitForOutput(const std::string& tag, const std::string& text, int times = 1) {
    auto deadline = std::chrono::steady_clock::now() + kEventually;
    while (std::chrono::steady_clock::now() < deadline) {
      if (CountOf(Output(tag), text) >= times) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The exit code (128 + the signal when one ended it), or -1 when it did
  // not end in time.
  int WaitExit(pid_t pid) {
    std::optional<int> code = testing::WaitChild(pid, kEventually);
    if (!code) return -1;
    for (auto& p : procs_) {
      if (p.first == pid) p.first = -1;
    }
    return *code;
  }

  // Runs a second start to its end and returns its exit code.
  int Hand(const std::string& tag, std::vector<std::string> args, const std::vector<std::string>& extra_env = {}) {
    args.insert(args.begin(), {"-update", "off"});
    return WaitExit(Start(tag, args, extra_env));
  }

  pid_t StartFirst(const std::string& tag = "first", const std::vector<std::string>& extra_env = {}) {
    pid_t pid = Start(tag, {"-update", "off", "-silent"}, extra_env);
    EXPECT_TRUE(WaitForOutput(tag, "Update skipped")) << Output(tag);
    return pid;
  }

  testing::AgentSandbox box_;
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
  EXPECT_EQ(CountOf(Output("first"), "ApMessage: 1026 7"), 1) << "the working instance hears each post once";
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
  EXPECT_EQ(CountOf(first, "ApMessage:"), 1) << "malformed links post nothing, not even the launch:\n" << first;
  EXPECT_NE(Output("good").find("Send link request for 42"), std::string::npos);

  // The running instance took the token: the block is gone, and no line
  // of either process shows the token in clear.
  EXPECT_FALSE(fs::exists(root_ / "runtime" / "nubrix" / kSharedTokenName));
  EXPECT_TRUE(WaitForOutput("good", "nubrix:link:42:0011\u2026")) << Output("good");
  const std::string lower = "00112233445566778899aabbccddeeffffeeddccbbaa99887766554433221100";
  for (const char* tag : {"first", "good", "bad0", "bad2"}) {
    std::string out = Output(tag);
    EXPECT_EQ(out.find(hex), std::string::npos) << tag << ":\n" << out;
    EXPECT_EQ(out.find(lower), std::string::npos) << tag << ":\n" << out;
    EXPECT_EQ(out.find(hex.substr(0, 62)), std::string::npos) << tag << ":\n" << out;
  }
}

TEST_F(InstanceProcess, KilledInstanceLetsTheNextStartWorkAtOnce) {
  pid_t first = StartFirst();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  EXPECT_EQ(WaitExit(first), 128 + SIGKILL) << "killed by a signal";

  StartFirst("next");
  std::string next = Output("next");
  EXPECT_EQ(next.find("Another instance detected"), std::string::npos) << next;

  // The dead instance's socket is cleared by the next post; the new working
  // instance hears the request.
  EXPECT_EQ(Hand("after", {"-launch_game", "12"}), 0);
  EXPECT_TRUE(WaitForOutput("next", "ApMessage: 1026 12")) << Output("next");
}

// A throwaway second user, made for the attacks of another local user and
// removed at the end. Needs root (as in CI); otherwise the tests skip.
class OtherUser {
 public:
  OtherUser() {
    if (::geteuid() != 0 || FindInPath("useradd").empty() || FindInPath("setpriv").empty()) return;
    name_ = "nbxatk" + std::to_string(::getpid() % 100000);
    std::string quiet = " >/dev/null 2>&1";
    // One left by a killed run goes first; there is usually none.
    [[maybe_unused]] int stale = ::system(("userdel " + name_ + quiet).c_str());
    if (::system(("useradd --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin " + name_ + quiet)
                     .c_str()) != 0) {
      name_.clear();
      return;
    }
    if (passwd* pw = ::getpwnam(name_.c_str())) {
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
    }
  }
  ~OtherUser() {
    if (!name_.empty() && ::system(("userdel " + name_ + " >/dev/null 2>&1").c_str()) != 0) {
      ADD_FAILURE() << "could not remove the user " << name_;
    }
  }
  bool ok() const { return uid_ != 0; }
  uid_t uid() const { return uid_; }

  // Runs a shell script as this user; its exit code.
  int Run(const std::string& script) const {
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
                                     "--regid=" + std::to_string(gid_), "--clear-groups", "--",
                                     "/bin/sh", "-c", script};
    auto [pid, err] = Spawn(argv, "/", false);
    if (err) return -1;
    auto [code, werr] = WaitChild(pid);
    return werr ? -1 : code;
  }

 private:
  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

mode_t ModeOf(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Another local user against the agent of this user: each case sets the
// attack up as that user, runs real agents (a working instance and a second
// start handing over a link), and checks that the attack got nothing and
// the agents worked.
TEST_F(InstanceProcess, AnotherUserGetsNothingAndCannotStopTheAgent) {
  OtherUser other;
  if (!other.ok()) GTEST_SKIP() << "needs root to make a second user";
  // Everything below the test folder is reachable for the other user, so
  // only the agent's own modes protect it.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  const std::string hex = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";
  const std::string uid = std::to_string(::geteuid());
  const fs::path shared = root_ / "shared";  // a world-writable runtime folder, like /tmp
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);

  struct Case {
    std::string name;
    std::string setup;                // run as the other user before the agents start
    std::vector<std::string> env;     // the agents' environment changes
    std::string attack;               // run as the other user while the first agent works; must fail
    std::string cleanup;              // run as root at the end
  };
  const Case cases[] = {
      {"reads the log file", "", {}, "cat '" + (root_ / "bin" / "nubrix-agent.log").string() + "'", ""},
      {"takes the old fall-back folder in /tmp",
       "mkdir -m 777 /tmp/nubrix-" + uid + " && touch /tmp/nubrix-" + uid + "/planted",
       {"XDG_RUNTIME_DIR"},
       "ls /tmp/nubrix-" + uid + " | grep -v planted",
       "rm -rf /tmp/nubrix-" + uid},
      {"takes the agent's folder in a shared runtime folder",
       "mkdir -m 777 '" + (shared / "nubrix").string() + "'",
       {"XDG_RUNTIME_DIR=" + shared.string()},
       "ls '" + (shared / "nubrix").string() + "' | grep .",
       ""},
      {"lists the runtime folder or reads the token block",
       "",
       {},
       "ls '" + (root_ / "runtime" / "nubrix").string() + "' || cat '" + (root_ / "runtime" / "nubrix" / kSharedTokenName).string() +
           "'",
       ""},
      {"rewrites the URI handler or the default-handler list",
       "",
       {"UMASK=000"},
       "echo 'Exec=/tmp/evil %u' >> '" + (root_ / "data" / "applications" / kUriDesktopFile).string() + "' || echo x >> '" +
           (root_ / "config" / "mimeapps.list").string() + "'",
       ""},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first_tag = "first" + std::to_string(round);
    const std::string link_tag = "link" + std::to_string(round++);
    if (c.name.find("/tmp") != std::string::npos && fs::exists("/tmp/nubrix-" + uid)) {
      // Made by something else on this machine; not ours to take over.
      continue;
    }
    struct Cleanup {
      std::string script;
      ~Cleanup() {
        if (!script.empty() && ::system(script.c_str()) != 0) ADD_FAILURE() << "clean-up failed: " << script;
      }
    } cleanup{c.cleanup};
    if (!c.setup.empty()) {
      ASSERT_EQ(other.Run(c.setup), 0) << c.setup;
    }
    std::vector<std::string> env;
    mode_t mask = 022;
    for (const std::string& e : c.env) {
      if (e == "UMASK=000") {
        mask = 0;
      } else {
        env.push_back(e);
      }
    }
    mode_t saved = ::umask(mask);
    pid_t first = StartFirst(first_tag, env);
    ::umask(saved);
    EXPECT_EQ(Hand(link_tag, {"-uri", "nubrix:link:7:" + hex}, env), 0);
    EXPECT_TRUE(WaitForOutput(first_tag, "ApMessage: 1400 7")) << Output(first_tag);

    EXPECT_NE(other.Run(c.attack + " >/dev/null 2>&1"), 0) << c.attack;
    EXPECT_EQ(ModeOf(root_ / "bin" / "nubrix-agent.log"), 0600u);
    for (const fs::path& entry : {root_ / "data" / "applications" / kUriDesktopFile, root_ / "config" / "mimeapps.list"}) {
      EXPECT_EQ(ModeOf(entry) & 022, 0u) << entry;
    }
    for (const std::string& tag : {first_tag, link_tag}) {
      EXPECT_EQ(Output(tag).find(hex), std::string::npos) << tag << " shows the token:\n" << Output(tag);
    }
    std::string log = testing::ReadAll((root_ / "bin" / "nubrix-agent.log").string());
    EXPECT_EQ(log.find(hex), std::string::npos) << "the log file shows the token";

    ::kill(first, SIGINT);
    EXPECT_EQ(WaitExit(first), 0);
  }
}

}  // namespace
}  // namespace nubrix::platform
