// The real agent updating itself against the reference service: the three
// processes of the relaunch one after the other, and what is left when one
// of them is killed or told to quit half-way.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "devservice/launcher/launcher.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
// Generous: the machine may be busy; "eventually" limits, not measurements.
constexpr auto kEventually = 60s;

using nubrix::platform::testing::ReadWholeFile;
using nubrix::platform::testing::WriteWholeFile;

// Our living children: the agents we started and, as the reaper of orphans,
// the ones they started. Ended ones are collected on the way.
std::vector<pid_t> LiveChildren() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid ...": comm may hold blanks, so read after ')'.
    const std::string stat = ReadWholeFile(e.path() / "stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid() && state != 'Z') out.push_back(std::stoi(name));
  }
  return out;
}

std::string Cmdline(pid_t pid) {
  std::string c = ReadWholeFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(c.begin(), c.end(), '\0', ' ');
  return c;
}

class SelfUpdateProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The later steps are started by the agent, not by us; as the reaper of
    // orphans we can still collect and, at the end, stop them.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ASSERT_TRUE(box_.Create("/tmp/nbx-rl-XXXXXX", ""));
    root_ = box_.root();
    binary_ = box_.binary();
    // A build without debug information keeps digests and transfers small.
    pid_t strip = nubrix::platform::testing::SpawnChild({"strip", "-o", binary_.string(), NUBRIX_AGENT_BINARY},
                                              {"PATH=/usr/bin:/bin"}, {root_ / "strip.out"});
    int status = 0;
    if (strip <= 0 || ::waitpid(strip, &status, 0) != strip || status != 0) {
      fs::copy_file(NUBRIX_AGENT_BINARY, binary_, fs::copy_options::overwrite_existing);
    }
    old_build_ = ReadWholeFile(binary_);
    // The next release: the same program stamped with another version.
    next_build_ = old_build_;
    int stamped = 0;
    for (size_t pos = next_build_.find("5.2.3"); pos != std::string::npos; pos = next_build_.find("5.2.3", pos)) {
      next_build_.replace(pos, 5, "5.2.4");
      ++stamped;
    }
    ASSERT_GT(stamped, 0);
    ASSERT_TRUE(WriteWholeFile(root_ / "next", next_build_));

    ASSERT_FALSE(svc_.Start(NUBRIX_DEVSERVICE_BINARY, {"--data-dir", (root_ / "svc").string()}));
    ASSERT_TRUE(box_.WriteEndpoints("127.0.0.1:" + std::to_string(svc_.https_port()), /*updates=*/true));
  }

  void TearDown() override {
    svc_.Stop();
    StopAgents(SIGKILL);
  }

  pid_t Start(std::vector<std::string> args) {
    args.insert(args.begin(), binary_.string());
    return nubrix::platform::testing::SpawnChild(
        args, box_.Env({"SSL_CERT_FILE=" + svc_.ca_file(), "SSL_CERT_DIR=" + (root_ / "cache").string()}),
        {root_ / "stdout", {}, /*append=*/true});
  }

  std::string Log() { return ReadWholeFile(root_ / "bin" / "nubrix-agent.log"); }

  bool Logged(const std::string& text) { return Log().find("] " + text) != std::string::npos; }

  // A running agent of this test whose command line holds `arg`; -1 if none.
  pid_t AgentWith(const std::string& arg) {
    for (pid_t pid : LiveChildren()) {
      const std::string c = Cmdline(pid);
      if (pid != svc_.pid() && c.find("nubrix-agent") != std::string::npos && c.find(arg) != std::string::npos) {
        return pid;
      }
    }
    return -1;
  }

  // Ends every agent still running and expects `sig` to end it cleanly.
  // A relaunch step may start the next one while we stop it: that child
  // becomes ours only once its parent has ended, so after collecting a
  // round we look again until no agent is left. Nothing of an earlier step
  // may still run the executable when the next step rewrites it.
  void StopAgents(int sig) {
    for (int round = 0;; ++round) {
      std::vector<pid_t> agents = LiveChildren();
      std::erase(agents, svc_.pid());
      if (agents.empty()) return;
      ASSERT_LT(round, 10) << "agents keep starting agents: " << Cmdline(agents.front());
      for (pid_t pid : agents) {
        const std::string cmdline = Cmdline(pid);
        ::kill(pid, sig);
        int code = WaitExit(pid);
        ASSERT_NE(code, -1) << "still running after the signal: " << cmdline;
        if (sig == SIGTERM) {
          EXPECT_EQ(code, 0) << cmdline;
        }
      }
    }
  }

  template <class Pred>
  bool Eventually(Pred pred, std::chrono::milliseconds limit = kEventually) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The exit code of our child `pid` (128 + the signal when one ended it),
  // or -1 when it did not end in time.
  int WaitExit(pid_t pid, std::chrono::milliseconds limit = kEventually) {
    return nubrix::platform::testing::WaitChild(pid, limit).value_or(-1);
  }

  Json Admin(const std::string& method, const std::string& path, const std::string& body = "") {
    auto [reply, err] = svc_.Admin(method, path, body);
    EXPECT_FALSE(err) << err.Text();
    Json j = Json::parse(reply.body, nullptr, false);
    return j.is_discarded() ? Json() : j;
  }

  void PublishNext() {
    Json reply = Admin("POST", "/update",
                       Json{{"branch", "custom"}, {"id", "b524"}, {"file", (root_ / "next").string()}}.dump());
    ASSERT_EQ(reply["ok"], true) << reply.dump();
  }

  // The version the running agent reports to the service, "" if none
  // answers.
  std::string ReportedVersion(int id) {
    Admin("POST", "/rc", Json{{"action", "get_version"}, {"id", id}}.dump());
    std::string version;
    Eventually([&] {
      const Json replies = Admin("GET", "/rc/replies?path=/ws");
      for (const auto& r : replies["replies"]) {
        if (r["frame"].is_object() && r["frame"]["Data"]["id"] == id) {
          version = r["frame"]["Data"]["data"]["application_version"];
          return true;
        }
      }
      return false;
    });
    return version;
  }

  std::string Output() { return ReadWholeFile(root_ / "stdout"); }

  nubrix::devservice::Launcher svc_;
  nubrix::platform::testing::AgentSandbox box_;
  fs::path root_, binary_;
  std::string old_build_, next_build_;
};

TEST_F(SelfUpdateProcess, AgentReplacesItselfRelaunchesAndReportsTheNewVersion) {
  PublishNext();
  pid_t first = Start({"-silent", "-branch", "custom"});
  ASSERT_GT(first, 0);
  EXPECT_EQ(WaitExit(first), 0) << Output();
  ASSERT_TRUE(Eventually([&] { return Logged("clear update"); })) << Output();
  EXPECT_EQ(ReportedVersion(3), "5.2.4") << Log();

  EXPECT_TRUE(ReadWholeFile(binary_) == next_build_) << "the main executable is the new build";
  EXPECT_FALSE(fs::exists(root_ / "bin" / "nubrix-agent-update"));
  EXPECT_FALSE(fs::exists(root_ / "bin" / "nubrix-agent.new"));
  const std::string log = Log();
  EXPECT_NE(log.find("Args: [" + (root_ / "bin" / "nubrix-agent-update").string() + " -silent -branch custom --update=apply]"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Args: [" + binary_.string() + " -silent -branch custom --update=clear]"), std::string::npos)
      << log;

  // The new build runs as the only agent and ends as usual on a quit signal.
  pid_t last = AgentWith("--update=clear");
  ASSERT_GT(last, 0);
  ASSERT_EQ(::kill(last, SIGTERM), 0);
  EXPECT_EQ(WaitExit(last), 0);
  EXPECT_TRUE(LiveChildren().size() == 1u) << "only the reference service is left";
}

// A kill at any moment leaves a main executable that is whole (the old
// build or the new one), and the next start of it ends with a running agent.
// Each step is held where the kill must land: the download by the service,
// the copy by a folder planted where the new build is staged (the apply step
// retries it as it would a file Windows keeps locked), and the last step by
// nothing: it goes on as the running agent.
TEST_F(SelfUpdateProcess, KillAtEachStepLeavesAWorkingAgent) {
  struct Step {
    const char* name;
    const char* knob;   // makes the download wait, so the kill lands in it
    bool block_copy;    // makes the apply step retry its copy
    const char* arg;    // what the step's process has on its command line
  };
  const Step steps[] = {
      {"download", R"({"prefix":"/update/b524/","stall":true})", false, "-branch custom"},
      {"apply", nullptr, true, "--update=apply"},
      {"clear", nullptr, false, "--update=clear"},
  };
  const fs::path staging = root_ / "bin" / "nubrix-agent.new";
  int id = 10;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(WriteWholeFile(binary_, old_build_, fs::perms::owner_all));
    fs::remove(root_ / "bin" / "nubrix-agent.log");
    Admin("POST", "/reset");
    PublishNext();
    if (step.knob) Admin("POST", "/knobs", step.knob);
    if (step.block_copy) {
      ASSERT_TRUE(fs::create_directory(staging));
    }

    Start({"-silent", "-branch", "custom"});
    if (step.knob) {
      ASSERT_TRUE(Eventually([&] { return Logged("Download to:"); })) << Output();
    }
    pid_t victim = -1;
    ASSERT_TRUE(Eventually([&] { return (victim = AgentWith(step.arg)) > 0; }, 30s)) << Log();
    ::kill(victim, SIGKILL);
    // And whatever it had started already.
    StopAgents(SIGKILL);
    if (step.block_copy) {
      EXPECT_EQ(ReadWholeFile(binary_), old_build_) << "the copy was held, so the old build stays";
      fs::remove(staging);
    }
    const std::string on_disk = ReadWholeFile(binary_);
    EXPECT_TRUE(on_disk == old_build_ || on_disk == next_build_) << "the main executable is whole";

    // The next start (say, at the next log-in) ends with a working agent.
    Admin("DELETE", "/knobs");
    Start({"-silent", "-branch", "custom"});
    std::string version = ReportedVersion(++id);
    EXPECT_TRUE(version == "5.2.3" || version == "5.2.4") << version << "\n" << Output();
    EXPECT_TRUE(Eventually([&] { return !fs::exists(root_ / "bin" / "nubrix-agent-update"); }))
        << "no copy is left once the agent runs";
    StopAgents(SIGTERM);
  }
}

TEST_F(SelfUpdateProcess, QuitSignalDuringTheDownloadEndsTheAgentInTimeWithNothingHalfWritten) {
  PublishNext();
  Admin("POST", "/knobs", R"({"prefix":"/update/b524/","trickle_ms":500,"trickle_after":2000})");
  pid_t agent = Start({"-silent", "-branch", "custom"});
  ASSERT_TRUE(Eventually([&] { return Logged("Download to:"); })) << Output();
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(::kill(agent, SIGTERM), 0);
  // The shutdown limit of the agent, not a speed measurement.
  EXPECT_EQ(WaitExit(agent, 10s), 0) << Output();
  EXPECT_FALSE(fs::exists(root_ / "bin" / "nubrix-agent-update"));
  EXPECT_TRUE(ReadWholeFile(binary_) == old_build_);
  EXPECT_NE(Log().find("[ERROR] fail download: canceled"), std::string::npos) << Log();
}

}  // namespace
