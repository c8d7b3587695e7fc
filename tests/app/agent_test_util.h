// What the tests that run the real agent against the reference service
// share: the game states as the service sees them, waiting for a condition,
// files of a test game, the tools run beside the agent, and the website's
// side of the agent's link (commands and what the agent sends back).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "devservice/launcher/launcher.h"
#include "game/descriptor/descriptor.h"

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

// The website's side of the agent's link, through the reference service's
// admin API: commands sent the way the website sends them, and what the
// agent has sent back, read a batch at a time.
class RemoteControl {
 public:
  explicit RemoteControl(devservice::Launcher& svc) : svc_(svc) {}

  // The admin answer as JSON (null when it is none); a failed call fails
  // the test.
  nlohmann::json Admin(const std::string& method, const std::string& path, const std::string& body = "") {
    auto [reply, err] = svc_.Admin(method, path, body);
    EXPECT_FALSE(err) << err.Text();
    nlohmann::json j = nlohmann::json::parse(reply.body, nullptr, false);
    return j.is_discarded() ? nlohmann::json() : j;
  }
  // Sends a command with the next id (or `id`); the frame as sent.
  nlohmann::json Command(const std::string& action, const nlohmann::json& data, const std::string& sid = "",
                         int id = 0) {
    nlohmann::json cmd = {{"action", action}, {"id", id ? id : ++last_id}};
    if (!data.is_null()) cmd["data"] = data;
    if (!sid.empty()) cmd["encrypt_sid"] = sid;
    return Admin("POST", "/rc", cmd.dump())["frame"];
  }

  // Reads what the agent has sent since the last call.
  void Pump() {
    const nlohmann::json all = Admin("GET", "/rc/replies?path=/ws&after=" + std::to_string(seq_));
    if (!all.contains("replies")) return;
    for (const auto& r : all["replies"]) {
      seq_ = std::max<int64_t>(seq_, r["seq"].get<int64_t>());
      if (!r["frame"].is_object()) continue;
      const nlohmann::json& d = r["frame"]["Data"];
      if (d.contains("id") && d["id"].is_number_integer() && d["id"].get<int>() != 0) answers[d["id"].get<int>()] = r["frame"];
      if (d["action"] == "get_info" && d["data"].is_object()) {
        ++info_reports;
        for (const auto& [pid, st] : d["data"]["gamelist"].items()) {
          const int state = st["state"].get<int>();
          ++reports[std::stoi(pid)];
          auto& seen = states[std::stoi(pid)];
          // Progress reports repeat the state; one entry per change.
          if (seen.empty() || seen.back() != state) seen.push_back(state);
        }
      } else if (d["action"] == "message" && d["data"].is_object()) {
        messages.push_back(d["data"]);
      }
    }
  }

  // The last state reported for `pid`; -1 for none.
  int Last(int pid) {
    auto it = states.find(pid);
    return it == states.end() || it->second.empty() ? -1 : it->second.back();
  }
  // Asks for the game's state and waits for the answer: everything the
  // agent did before this request shows in it.
  int StateNow(int pid) {
    Pump();
    const int before = reports[pid];
    Command("get_info", {{"pid", pid}});
    Eventually([&] {
      Pump();
      return reports[pid] > before;
    });
    return Last(pid);
  }
  // The codes of the messages about `pid` read so far, in order.
  std::vector<std::string> MessagesOf(int pid) {
    std::vector<std::string> out;
    for (const nlohmann::json& m : messages) {
      if (m.value("pid", -1) == pid) out.push_back(m.value("code", ""));
    }
    return out;
  }
  // Waits for a message `code` about `pid`; its data, or null.
  nlohmann::json WaitMessage(int pid, const std::string& code) {
    nlohmann::json found;
    Eventually([&] {
      Pump();
      for (const nlohmann::json& m : messages) {
        if (m.value("pid", -1) == pid && m.value("code", "") == code) {
          found = m;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Waits for the answer to command `id`; its frame, or null.
  nlohmann::json WaitAnswer(int id, std::chrono::milliseconds limit = kEventually) {
    Eventually(
        [&] {
          Pump();
          return answers.contains(id);
        },
        limit);
    auto it = answers.find(id);
    return it == answers.end() ? nlohmann::json() : it->second;
  }

  int last_id = 0;                                  // of the last command sent
  std::map<int, std::vector<int>> states;           // each game's states, one entry per change
  std::map<int, int> reports;                       // state reports naming each game
  int info_reports = 0;                             // state reports of any game
  std::vector<nlohmann::json> messages;             // the data of each "message"
  std::map<int, nlohmann::json> answers;            // command id -> the frame answering it

 private:
  devservice::Launcher& svc_;
  int64_t seq_ = 0;
};

// What the agent printed and logged.
inline std::string AgentOutput(const platform::testing::AgentSandbox& box) {
  return platform::testing::ReadWholeFile(box.root() / "stdout") +
         platform::testing::ReadWholeFile(box.root() / "bin" / "nubrix-agent.log");
}

// The service's descriptor of test game `pid`: `build` in the folder
// "Sample<pid>", one launch variant for every locale and region that
// starts play.sh.
inline game::DistributiveConfig SampleDescriptor(uint16_t pid, const std::string& build) {
  game::DistributiveConfig d;
  d.pid = pid;
  d.titles = std::map<std::string, std::string>{{"en_US", "Sample " + std::to_string(pid)}};
  game::LaunchConfig main;
  main.label = "main";
  main.default_ = true;
  main.locales = std::vector<std::string>{"*"};
  main.regions = std::vector<std::string>{"*"};
  main.main.path = "play.sh";
  d.launch = std::vector<game::LaunchConfig>{main};
  d.install = {build, "Sample" + std::to_string(pid)};
  return d;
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
    return rc_.Admin(method, path, body);
  }
  // Sends a command the way the website does; its id.
  int Command(const std::string& action, const nlohmann::json& data, const std::string& sid = "") {
    rc_.Command(action, data, sid);
    return rc_.last_id;
  }
  void Pump() { rc_.Pump(); }
  int StateNow(int pid) { return rc_.StateNow(pid); }
  std::string Output() { return AgentOutput(box_); }
  // Waits until the agent has logged `line`.
  bool Logged(const std::string& line) {
    return Eventually([&] { return Output().find(line) != std::string::npos; });
  }

  platform::testing::AgentSandbox box_;
  devservice::Launcher svc_;
  RemoteControl rc_{svc_};
  std::filesystem::path distr_;
  pid_t agent_ = -1;

 private:
  std::string pattern_;
};

}  // namespace nubrix::app::testing
