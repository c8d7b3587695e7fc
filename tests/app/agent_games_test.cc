// The agent's game work end to end: the real agent against the reference
// service, driven over the remote-control link the way the website drives
// it, with games made by nubrix-pack (two builds and the patch step between
// them). Covers what the demo does not: a failed update falling back to a
// check, a cancelled update dropping the waiting launch, requests for games
// the agent does not know, two games at once, and a SIGTERM in the middle of
// an install and of a launch that the next start recovers from. Every state report and error message is read
// back from the service's side.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_test_util.h"
#include "child_process.h"
#include "devservice/launcher/launcher.h"
#include "game/descriptor/descriptor.h"

namespace {

using namespace nubrix::app::testing;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using States = std::vector<int>;
using nubrix::platform::testing::CountOf;
using nubrix::platform::testing::ReadWholeFile;
bool Alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// The game every test installs. It notes its process id, then runs for as
// long as a file "hold" is in its folder.
constexpr char kGameProgram[] =
    "#!/bin/sh\n"
    "echo $$ > played.pid\n"
    "while [ -e hold ]; do sleep 0.05; done\n";

class AgentGames : public AgentServiceTest {
 protected:
  AgentGames() : AgentServiceTest("/tmp/nbx-games-XXXXXX") {}
  void TearDown() override {
    KillAgent();
    // Games the agent left running on purpose.
    for (pid_t game : games_left_) {
      if (Alive(game)) ::kill(game, SIGKILL);
    }
    AgentServiceTest::TearDown();
  }


  // How often the agent has printed `line`, over all its starts.
  int Printed(const std::string& line) { return CountOf(ReadWholeFile(box_.root() / "stdout"), line); }

  // Two builds of a small game, b1 and b2, and the patch step between them,
  // served under the game's pid; the service's descriptor names b1.
  // With `dropped`, b1 also has files that b2 no longer has.
  void MakeGame(uint16_t pid, bool dropped = false) {
    const fs::path v1 = Source(pid, "b1"), v2 = Source(pid, "b2");
    for (const fs::path& v : {v1, v2}) {
      WriteFile(v / "play.sh", kGameProgram);
      WriteFile(v / "data" / "common.bin", Noise(300000, pid));
    }
    if (dropped) {
      WriteFile(v1 / "data" / "old" / "dropped.bin", Noise(70000, 4));
      WriteFile(v1 / "data" / "old" / "also.txt", "gone in b2");
    }
    WriteFile(v1 / "data" / "level.bin", Noise(400000, 1));
    std::string level2 = Noise(400000, 1);
    level2.replace(1000, 5000, Noise(5000, 2));
    WriteFile(v2 / "data" / "level.bin", level2);
    WriteFile(v2 / "data" / "new.bin", Noise(50000, 3));
    const std::string out = (distr_ / std::to_string(pid)).string();
    ASSERT_EQ(RunProgram({NUBRIX_PACK_BINARY, "build", v1.string(), out, "--id", "b1", "--chunk-size", "65536"}), 0);
    ASSERT_EQ(RunProgram({NUBRIX_PACK_BINARY, "build", v2.string(), out, "--id", "b2", "--chunk-size", "65536"}), 0);
    ASSERT_EQ(RunProgram({NUBRIX_PACK_BINARY, "patch", v1.string(), v2.string(), out, "--from", "b1", "--to", "b2"}),
              0);
    Publish(pid, "b1");
  }
  // The service's descriptor of the game names `build`. Replaced whole, the
  // way a web server's file is: the agent may fetch it at any moment.
  void Publish(uint16_t pid, const std::string& build) {
    nubrix::game::DistributiveConfig d;
    d.pid = pid;
    d.titles = std::map<std::string, std::string>{{"en_US", "Sample " + std::to_string(pid)}};
    nubrix::game::LaunchConfig main;
    main.label = "main";
    main.default_ = true;
    main.locales = std::vector<std::string>{"*"};
    main.regions = std::vector<std::string>{"*"};
    main.main.path = "play.sh";
    d.launch = std::vector<nubrix::game::LaunchConfig>{main};
    d.install = {build, "Sample" + std::to_string(pid)};
    const fs::path file = distr_ / std::to_string(pid) / "custom" / "linux-amd64.json";
    WriteFile(file.string() + ".new", d.ToJson());
    fs::rename(file.string() + ".new", file);
  }
  fs::path Source(uint16_t pid, const std::string& build) {
    return box_.root() / "src" / (std::to_string(pid) + "-" + build);
  }
  // Every file (not folder) in the game's folder, '/' separated, sorted.
  std::vector<std::string> FilesOf(uint16_t pid) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(GameDir(pid), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_directory()) out.push_back(fs::relative(it->path(), GameDir(pid)).generic_string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path GameDir(uint16_t pid) { return box_.root() / "home" / "Games" / ("Sample" + std::to_string(pid)); }
  // The game folder holds exactly the files of `build`.
  void ExpectBuild(uint16_t pid, const std::string& build) {
    for (const char* f : {"play.sh", "data/common.bin", "data/level.bin", "data/new.bin"}) {
      const fs::path want = Source(pid, build) / f;
      const fs::path have = GameDir(pid) / f;
      EXPECT_EQ(fs::exists(want), fs::exists(have)) << f;
      if (fs::exists(want)) {
        EXPECT_TRUE(ReadWholeFile(want) == ReadWholeFile(have)) << f;
      }
    }
    auto [local, err] = nubrix::game::LoadDistributionConfig((GameDir(pid) / "nbrx-info.json").string());
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(local.install.id, build);
  }
  // The process id the game noted, once it has started.
  pid_t GamePid(uint16_t pid) {
    pid_t game = -1;
    Eventually([&] {
      const std::string text = ReadWholeFile(GameDir(pid) / "played.pid");
      if (text.empty() || text.back() != '\n') return false;
      game = std::stoi(text);
      return true;
    });
    return game;
  }

  void StartAgent() {
    // The reference service's certificate only, so no other authority is
    // trusted.
    agent_ = nubrix::platform::testing::SpawnChild(
        {box_.binary().string(), "-silent", "-update", "off", "-branch", "custom"},
        box_.Env({"SSL_CERT_FILE=" + svc_.ca_file(), "SSL_CERT_DIR=" + (box_.root() / "cache").string()}),
        {box_.root() / "stdout", box_.root() / "stderr", /*append=*/true});
    ASSERT_GT(agent_, 0);
    versions_ = 0;
    // Connected once the link carries an answer.
    Command("get_version", Json());
    ASSERT_TRUE(Eventually([&] {
      Pump();
      return versions_ > 0;
    })) << Output();
  }
  // SIGTERM; the exit code, or -1 when the agent did not end within the
  // 10 seconds shutdown may take.
  int Terminate() {
    ::kill(agent_, SIGTERM);
    std::optional<int> code = nubrix::platform::testing::WaitChild(agent_, 10s);
    if (!code) return -1;
    agent_ = -1;
    return *code;
  }

  // Sends a command the way the website does.
  void Command(const std::string& action, const Json& data, const std::string& sid = "") {
    Json cmd = {{"action", action}, {"id", ++id_}};
    if (!data.is_null()) cmd["data"] = data;
    if (!sid.empty()) cmd["encrypt_sid"] = sid;
    Admin("POST", "/rc", cmd.dump());
  }
  // "play" with a session id launches, without one it installs.
  void Play(uint16_t pid) { Command("play", {{"pid", pid}, {"locale", "en_US"}}, "4242"); }
  void Install(uint16_t pid) { Command("play", {{"pid", pid}, {"locale", "en_US"}}); }

  // Reads what the agent has sent since the last call.
  void Pump() {
    const Json all = Admin("GET", "/rc/replies?path=/ws&after=" + std::to_string(seq_));
    if (!all.contains("replies")) return;
    for (const auto& r : all["replies"]) {
      seq_ = std::max<int64_t>(seq_, r["seq"].get<int64_t>());
      if (!r["frame"].is_object()) continue;
      const Json& d = r["frame"]["Data"];
      if (d["action"] == "get_info" && d["data"].is_object()) {
        for (const auto& [pid, s] : d["data"]["gamelist"].items()) {
          const int state = s["state"].get<int>();
          ++reports_[std::stoi(pid)];
          auto& seen = states_[std::stoi(pid)];
          // Progress reports repeat the state; one entry per change.
          if (seen.empty() || seen.back() != state) seen.push_back(state);
        }
      } else if (d["action"] == "message") {
        messages_.push_back({d["data"]["pid"].get<int>(), d["data"]["code"].get<std::string>()});
      } else if (d["action"] == "get_version") {
        ++versions_;
      }
    }
  }
  // Waits until the state reports of `pid` since the previous Take (which
  // start with the state that one ended in) are as many as `expected` and
  // end alike; returns them.
  States Take(uint16_t pid, const States& expected) {
    Eventually([&] {
      Pump();
      const States& seen = states_[pid];
      return seen.size() >= expected.size() && !seen.empty() && seen.back() == expected.back();
    });
    States out = states_[pid];
    states_[pid] = {out.empty() ? -1 : out.back()};
    return out;
  }
  ::testing::AssertionResult Reported(uint16_t pid, const States& expected) {
    const States seen = Take(pid, expected);
    if (seen == expected) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "states of " << pid << ":";
    for (int state : seen) failure << " " << state;
    return failure;
  }
  // Asks for the game's state and waits for the answer: everything the agent
  // did before this request shows in it.
  int StateNow(uint16_t pid) {
    Pump();
    const int before = reports_[pid];
    Command("get_info", {{"pid", pid}});
    Eventually([&] {
      Pump();
      return reports_[pid] > before;
    });
    return states_[pid].empty() ? -1 : states_[pid].back();
  }
  bool HasMessage(int pid, const std::string& code) {
    return Eventually([&] {
      Pump();
      return std::find(messages_.begin(), messages_.end(), std::pair<int, std::string>{pid, code}) != messages_.end();
    });
  }
  std::vector<std::string> MessagesOf(int pid) {
    Pump();
    std::vector<std::string> out;
    for (const auto& [p, code] : messages_) {
      if (p == pid) out.push_back(code);
    }
    return out;
  }
  // Waits until the agent has logged `line`.
  bool Logged(const std::string& line) {
    return Eventually([&] { return Output().find(line) != std::string::npos; });
  }
  void Knob(const Json& knob) { Admin("POST", "/knobs", knob.dump()); }

  int id_ = 0;
  int64_t seq_ = 0;
  int versions_ = 0;
  std::map<int, States> states_;
  std::map<int, int> reports_;
  std::vector<std::pair<int, std::string>> messages_;
  std::vector<pid_t> games_left_;
};

TEST_F(AgentGames, TwoGamesAtOnceALaunchWaitingForItsUpdateAndAFailedUpdateFallingBackToACheck) {
  MakeGame(31);
  MakeGame(32);
  StartAgent();
  Install(31);
  Install(32);
  EXPECT_TRUE(Reported(31, {kDownloading, kInstalled})) << Output();
  EXPECT_TRUE(Reported(32, {kDownloading, kInstalled})) << Output();
  ExpectBuild(31, "b1");
  ExpectBuild(32, "b1");

  // Both games run at the same time.
  WriteFile(GameDir(31) / "hold", "");
  WriteFile(GameDir(32) / "hold", "");
  Play(31);
  Play(32);
  EXPECT_TRUE(Reported(31, {kInstalled, kRunning}));
  EXPECT_TRUE(Reported(32, {kInstalled, kRunning}));
  const pid_t game31 = GamePid(31), game32 = GamePid(32);
  EXPECT_TRUE(Alive(game31) && Alive(game32));
  fs::remove(GameDir(31) / "hold");
  fs::remove(GameDir(32) / "hold");
  EXPECT_TRUE(Reported(31, {kRunning, kInstalled}));
  EXPECT_TRUE(Reported(32, {kRunning, kInstalled}));

  // A newer build: the launch waits for the update along the patch step,
  // then starts by itself.
  fs::remove(GameDir(31) / "played.pid");
  Publish(31, "b2");
  Play(31);
  EXPECT_TRUE(Reported(31, {kInstalled, kUpdating, kInstalled, kRunning, kInstalled}))
      << Output();
  EXPECT_GT(GamePid(31), 0) << "the waiting launch did not run";
  ExpectBuild(31, "b2");

  // No patch step to be had: the update fails, a check towards b2 repairs
  // the game, and the waiting launch starts after it.
  fs::remove(GameDir(32) / "played.pid");
  Publish(32, "b2");
  Knob({{"prefix", "/distr/32/b1/linux-amd64-patch"}, {"status", 404}});
  Play(32);
  EXPECT_TRUE(Reported(32, {kInstalled, kUpdating, kChecking, kInstalled, kRunning, kInstalled})) << Output();
  EXPECT_EQ(MessagesOf(32), std::vector<std::string>{"fail_update_game"});
  EXPECT_GT(GamePid(32), 0) << "the waiting launch did not run";
  ExpectBuild(32, "b2");
  EXPECT_TRUE(MessagesOf(31).empty());
  EXPECT_EQ(Terminate(), 0);
}

TEST_F(AgentGames, ACancelledUpdateDropsTheWaitingLaunchAndUnknownGamesGetTheirReplies) {
  MakeGame(33);
  StartAgent();
  Install(33);
  EXPECT_TRUE(Reported(33, {kDownloading, kInstalled})) << Output();

  // The update hangs on the patch step until it is cancelled.
  Publish(33, "b2");
  Knob({{"prefix", "/distr/33/b1/linux-amd64-patch"}, {"stall", true}});
  Play(33);
  EXPECT_TRUE(Reported(33, {kInstalled, kUpdating}));
  Command("cancel_update", {{"pid", 33}});
  EXPECT_TRUE(Reported(33, {kUpdating, kUpdateAvailable})) << Output();
  Admin("DELETE", "/knobs");

  // Launch information answers for a game in any state but "installed".
  Command("get_launch_info", {{"pid", 33}, {"locale", "en_US"}, {"region", "eu"}});
  EXPECT_TRUE(HasMessage(33, "not_installed_game"));

  // The service's own update request later runs without a launch.
  Command("update", {{"pid", 33}});
  EXPECT_TRUE(Reported(33, {kUpdateAvailable, kUpdating, kInstalled})) << Output();
  ExpectBuild(33, "b2");
  EXPECT_EQ(StateNow(33), kInstalled) << "a launch followed";
  EXPECT_FALSE(fs::exists(GameDir(33) / "played.pid")) << "the dropped launch ran";
  EXPECT_EQ(MessagesOf(33), std::vector<std::string>{"not_installed_game"});

  // Games the agent does not know: launch information is the one request
  // that always answers; the service has no descriptor for 998; the rest is
  // ignored without a reply.
  Command("get_launch_info", {{"pid", 999}, {"locale", "en_US"}, {"region", "eu"}});
  EXPECT_TRUE(HasMessage(999, "not_found_game"));
  Install(998);
  EXPECT_TRUE(HasMessage(998, "fail_download_game_config"));
  Play(997);
  Command("check", {{"pid", 997}});
  Command("update", {{"pid", 997}});
  Command("cancel_update", {{"pid", 997}});
  Command("remove", {{"pid", 997}});
  Command("get_info", {{"pid", 997}});
  for (const char* line : {"Exec request: {997 ", "Check request: 997", "Update request: 997", "Cancel update request: 997",
                           "Remove request: 997"}) {
    EXPECT_TRUE(Logged(line)) << line;
  }
  EXPECT_EQ(StateNow(33), kInstalled);
  EXPECT_FALSE(states_.contains(997)) << "an unknown game has no state";
  EXPECT_FALSE(states_.contains(998));
  EXPECT_TRUE(MessagesOf(997).empty());
  EXPECT_EQ(Terminate(), 0);
}

TEST_F(AgentGames, TerminatedDuringAnInstallAndALaunchTheNextStartFinishes) {
  MakeGame(41);
  MakeGame(42);
  StartAgent();
  Install(42);
  EXPECT_TRUE(Reported(42, {kDownloading, kInstalled})) << Output();

  // A game that keeps running, and an install that will not finish soon:
  // half the contents come at once, the rest a byte at a time.
  WriteFile(GameDir(42) / "hold", "");
  Play(42);
  EXPECT_TRUE(Reported(42, {kInstalled, kRunning}));
  const pid_t game = GamePid(42);
  games_left_.push_back(game);
  const auto contents = fs::file_size(distr_ / "41" / "b1" / "linux-amd64.contents");
  Knob({{"prefix", "/distr/41/b1/linux-amd64.contents"}, {"trickle_ms", 200}, {"trickle_after", contents / 2}});
  Install(41);
  EXPECT_TRUE(Reported(41, {kDownloading}));
  // The first install's fetch, then this one's.
  ASSERT_TRUE(Eventually([&] { return Printed("Get and decompress files") == 2; }));

  // Shutdown ends within its limit and leaves the game running: quitting
  // the agent does not end the player's game.
  EXPECT_EQ(Terminate(), 0) << Output();
  EXPECT_TRUE(Alive(game)) << "the game was stopped with the agent";
  Admin("DELETE", "/knobs");
  // The half-installed game still has a readable descriptor naming no build.
  auto [half, herr] = nubrix::game::LoadDistributionConfig((GameDir(41) / "nbrx-info.json").string());
  EXPECT_FALSE(herr) << herr.Text();
  EXPECT_EQ(half.install.id, "");

  // The next start finds the game incomplete and finishes it, and the game
  // that was running is installed and plays again.
  fs::remove(GameDir(42) / "hold");
  ASSERT_TRUE(Eventually([&] { return !Alive(game); }));
  StartAgent();
  ASSERT_TRUE(Eventually([&] { return Printed("End search games") == 2; }));
  Command("get_info", {{"pid", 0}});
  EXPECT_TRUE(Reported(41, {kDownloading, kIncomplete})) << Output();
  EXPECT_TRUE(Reported(42, {kRunning, kInstalled}));
  Install(41);
  EXPECT_TRUE(Reported(41, {kIncomplete, kDownloading, kInstalled})) << Output();
  ExpectBuild(41, "b1");
  Play(42);
  EXPECT_TRUE(Reported(42, {kInstalled, kRunning, kInstalled}));
  EXPECT_EQ(Terminate(), 0);
}

// Killed (SIGKILL) while a patch is being written: the patch's temporary
// file stays behind. The next start's check takes it away and makes the
// folder the service's build, and a remove then leaves no folder at all.
TEST_F(AgentGames, KilledInTheMiddleOfAPatchTheNextCheckAndRemoveLeaveNothingBehind) {
  MakeGame(51);
  StartAgent();
  Install(51);
  EXPECT_TRUE(Reported(51, {kDownloading, kInstalled})) << Output();
  Publish(51, "b2");
  Knob({{"prefix", "/distr/51/b1/linux-amd64-patch.contents"}, {"trickle_ms", 50}, {"trickle_after", 64}});
  Play(51);  // finds b2 and updates first
  ASSERT_TRUE(Eventually([&] { return fs::exists(GameDir(51) / "data" / "level.bin.patched"); })) << Output();
  ::kill(agent_, SIGKILL);
  ::waitpid(agent_, nullptr, 0);
  agent_ = -1;
  Admin("DELETE", "/knobs");
  ASSERT_TRUE(fs::exists(GameDir(51) / "data" / "level.bin.patched"));

  StartAgent();
  ASSERT_TRUE(Eventually([&] { return Printed("End search games") == 2; }));
  states_[51] = {StateNow(51)};
  Command("check", {{"pid", 51}});
  EXPECT_TRUE(Reported(51, {kUpdateAvailable, kChecking, kInstalled})) << Output();
  EXPECT_EQ(FilesOf(51), (std::vector<std::string>{"data/common.bin", "data/level.bin", "data/new.bin",
                                                  "nbrx-info.json", "play.sh"}));
  ExpectBuild(51, "b2");
  Command("remove", {{"pid", 51}});
  EXPECT_TRUE(Reported(51, {kInstalled, kRemoving, kNone})) << Output();
  EXPECT_FALSE(fs::exists(GameDir(51))) << ::testing::PrintToString(FilesOf(51));
  EXPECT_EQ(Terminate(), 0);
}

// The update fails (its patch step answers 500); the check that follows
// makes the folder exactly b2 again: b1's files that b2 dropped go, the
// player's own files stay, also one in a folder of the dropped files.
TEST_F(AgentGames, AfterAFailedUpdateTheCheckLeavesTheTargetBuildAndThePlayersFilesOnly) {
  MakeGame(52, /*dropped=*/true);
  StartAgent();
  Install(52);
  EXPECT_TRUE(Reported(52, {kDownloading, kInstalled})) << Output();
  ASSERT_TRUE(fs::exists(GameDir(52) / "data" / "old" / "dropped.bin"));
  WriteFile(GameDir(52) / "saves" / "slot1.sav", "the player's");
  WriteFile(GameDir(52) / "data" / "old" / "notes.txt", "also the player's");
  Publish(52, "b2");
  Knob({{"prefix", "/distr/52/b1/linux-amd64-patch"}, {"status", 500}});
  Play(52);  // finds b2 and updates first; the launch follows the check
  EXPECT_TRUE(Reported(52, {kInstalled, kUpdating, kChecking, kInstalled, kRunning, kInstalled})) << Output();
  EXPECT_GT(GamePid(52), 0);
  fs::remove(GameDir(52) / "played.pid");
  EXPECT_EQ(MessagesOf(52), std::vector<std::string>{"fail_update_game"});
  ExpectBuild(52, "b2");
  EXPECT_EQ(FilesOf(52), (std::vector<std::string>{"data/common.bin", "data/level.bin", "data/new.bin",
                                                  "data/old/notes.txt", "nbrx-info.json", "play.sh",
                                                  "saves/slot1.sav"}));
  EXPECT_EQ(Terminate(), 0);
}

}  // namespace

// Every regular file below `dir` with its bytes, leaving out what the agent
// and the game keep beside the build's files.
std::map<std::string, std::string> BuildFiles(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).generic_string();
    if (!e.is_regular_file() || rel == "nbrx-info.json" || rel == "played.pid" || rel.starts_with("nbrx-cfg/")) {
      continue;
    }
    out[rel] = ReadWholeFile(e.path());
  }
  return out;
}

TEST_F(AgentGames, AnUpdateWithoutAPatchStepCopiesRenamedFilesInsteadOfFetchingThem) {
  constexpr uint16_t kPid = 34;
  const fs::path v1 = Source(kPid, "b1"), v2 = Source(kPid, "b2");
  WriteFile(v1 / "play.sh", kGameProgram);
  WriteFile(v2 / "play.sh", kGameProgram);
  std::mt19937 sizes(34);
  for (int i = 0; i < 50; ++i) {
    const std::string data = Noise(20000 + sizes() % 150000, 100 + i);
    const std::string name = "data/d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".bin";
    WriteFile(v1 / name, data);
    // One file in five has another name in the new build.
    WriteFile(v2 / (i % 5 == 0 ? "moved/r" + std::to_string(i) + ".bin" : name), data);
  }
  const std::string out = (distr_ / std::to_string(kPid)).string();
  for (const char* b : {"b1", "b2"}) {
    ASSERT_EQ(RunProgram({NUBRIX_PACK_BINARY, "build", Source(kPid, b).string(), out, "--id", b, "--chunk-size",
                          "65536"}),
              0);
  }
  Publish(kPid, "b1");
  StartAgent();
  Install(kPid);
  ASSERT_TRUE(Reported(kPid, {kDownloading, kInstalled})) << Output();

  Publish(kPid, "b2");  // and no patch step from b1
  Play(kPid);
  EXPECT_TRUE(Reported(kPid, {kInstalled, kUpdating, kChecking, kInstalled, kRunning, kInstalled})) << Output();
  EXPECT_EQ(MessagesOf(kPid), std::vector<std::string>{"fail_update_game"});
  EXPECT_TRUE(BuildFiles(GameDir(kPid)) == BuildFiles(v2)) << Output();

  const std::string contents = "/distr/" + std::to_string(kPid) + "/b2/linux-amd64.contents";
  uint64_t fetched = 0;
  for (const auto& r : Admin("GET", "/log?wait_ms=0&prefix=" + contents)["requests"]) {
    fetched += r["bytes_sent"].get<uint64_t>();
  }
  EXPECT_LT(fetched, fs::file_size(out + "/b2/linux-amd64.contents") / 100) << Output();
  EXPECT_TRUE(Logged("Preflight: download ")) << Output();
  EXPECT_EQ(Terminate(), 0);
}
