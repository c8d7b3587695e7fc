// The agent stays live end to end: the real agent against the reference
// service while a descriptor is slow (a delay knob on its path) and the link
// flaps, under a burst of installs, and under a thousand mixed commands sent
// as fast as the link takes them. Every command is answered, or its loss is
// in the log as a counted drop.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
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
using nubrix::platform::testing::ReadWholeFile;
class AgentLiveness : public AgentServiceTest {
 protected:
  AgentLiveness() : AgentServiceTest("/tmp/nbx-live-XXXXXX") {}



  // One small build of a game, named by the service's descriptor.
  void MakeGame(uint16_t pid) {
    const fs::path src = box_.root() / "src" / std::to_string(pid);
    WriteFile(src / "play.sh", "#!/bin/sh\n");
    WriteFile(src / "data.bin", std::string(4096 + pid, static_cast<char>(pid)));
    ASSERT_EQ(RunProgram({NUBRIX_PACK_BINARY, "build", src.string(), (distr_ / std::to_string(pid)).string(), "--id",
                          "b1"}),
              0);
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
    d.install = {"b1", "Sample" + std::to_string(pid)};
    WriteFile(DescriptorPath(pid), d.ToJson());
  }
  fs::path DescriptorPath(uint16_t pid) { return distr_ / std::to_string(pid) / "custom" / "linux-amd64.json"; }
  std::string DescriptorPrefix(uint16_t pid) { return "/distr/" + std::to_string(pid) + "/custom/"; }

  void StartAgent(std::vector<std::string> env = {}) {
    env.push_back("SSL_CERT_FILE=" + svc_.ca_file());
    env.push_back("SSL_CERT_DIR=" + (box_.root() / "cache").string());
    agent_ = nubrix::platform::testing::SpawnChild(
        {box_.binary().string(), "-silent", "-update", "off", "-branch", "custom"}, box_.Env(env),
        {box_.root() / "stdout", box_.root() / "stderr", /*append=*/true});
    ASSERT_GT(agent_, 0);
    ASSERT_TRUE(OnTheLink()) << Output();
  }
  // The agent answers a command on the link.
  bool OnTheLink(std::chrono::milliseconds limit = kEventually) {
    const int id = Command("get_version", Json());
    return Eventually(
        [&] {
          Pump();
          return answered_.contains(id);
        },
        limit);
  }

  int Command(const std::string& action, const Json& data) {
    Json cmd = {{"action", action}, {"id", ++id_}};
    if (!data.is_null()) cmd["data"] = data;
    Admin("POST", "/rc", cmd.dump());
    return id_;
  }
  int Install(uint16_t pid) { return Command("play", {{"pid", pid}, {"locale", "en_US"}}); }

  // Reads what the agent has sent since the last call.
  void Pump() {
    const Json all = Admin("GET", "/rc/replies?path=/ws&after=" + std::to_string(seq_));
    if (!all.contains("replies")) return;
    for (const auto& r : all["replies"]) {
      seq_ = std::max<int64_t>(seq_, r["seq"].get<int64_t>());
      if (!r["frame"].is_object()) continue;
      const Json& d = r["frame"]["Data"];
      if (d.contains("id") && d["id"].is_number_integer() && d["id"].get<int>() != 0) {
        answered_[d["id"].get<int>()] = d.value("success", false);
      }
      if (d["action"] == "get_info" && d["data"].is_object()) {
        ++reports_;
        for (const auto& [pid, s] : d["data"]["gamelist"].items()) state_[std::stoi(pid)] = s["state"].get<int>();
      } else if (d["action"] == "message") {
        messages_[d["data"]["pid"].get<int>()].push_back(d["data"]["code"].get<std::string>());
      }
    }
  }
  // Every drop the agent logged: the last total of each (topic, receiver).
  std::map<std::string, uint64_t> Drops() {
    static const std::regex line(R"(Bus dropped \d+ event\(s\) of (\S+) for (\S+) \((\d+) in all\))");
    std::map<std::string, uint64_t> out;
    const std::string text = ReadWholeFile(box_.root() / "bin" / "nubrix-agent.log");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
      out[(*it)[1].str() + " for " + (*it)[2].str()] = std::stoull((*it)[3].str());
    }
    return out;
  }
  uint64_t DropsTotal() {
    uint64_t n = 0;
    for (const auto& [_, c] : Drops()) n += c;
    return n;
  }
  std::set<uint64_t> WsSessions() {
    Json j = Admin("GET", "/ws/sessions");
    std::set<uint64_t> ids;
    if (j.contains("sessions")) {
      for (const auto& s : j["sessions"]) {
        if (s["path"] == "/ws") ids.insert(s["id"].get<uint64_t>());  // not telemetry's
      }
    }
    return ids;
  }
  // Closes the agent's link from the service's side and waits until the
  // agent has dialled again.
  bool FlapLink() {
    const std::set<uint64_t> before = WsSessions();
    if (before.empty()) return false;
    Admin("POST", "/ws/close", R"({"path":"/ws"})");
    return Eventually(
        [&] {
          const std::set<uint64_t> now = WsSessions();
          return now.size() == 1 && !before.contains(*now.begin());
        },
        30s);
  }
  // The request log's entries of a path prefix still being answered.
  bool StillServing(const std::string& prefix) {
    Json j = Admin("GET", "/log?prefix=" + prefix + "&wait_ms=0");
    if (!j.contains("requests")) return false;
    for (const auto& r : j["requests"]) {
      if (!r.value("done", true)) return true;
    }
    return false;
  }

  int id_ = 0;
  int64_t seq_ = 0;
  std::map<int, bool> answered_;  // command id: success
  int reports_ = 0;
  std::map<int, int> state_;
  std::map<int, std::vector<std::string>> messages_;
};

// A descriptor held well past the redials: the link is closed, comes back,
// and is closed again while the fetch is held; the agent follows each time
// and is on the link right after the fetch ends, and the held install goes
// on.
TEST_F(AgentLiveness, TheLinkFlapsWhileADescriptorIsHeld) {
  MakeGame(41);
  StartAgent({"NUBRIX_RECONNECT_WAIT_MS=300"});
  Admin("POST", "/knobs", Json{{"prefix", DescriptorPrefix(41)}, {"delay_ms", 20000}, {"times", 1}}.dump());
  Install(41);
  ASSERT_TRUE(Eventually([&] { return StillServing(DescriptorPrefix(41)); }, 30s)) << "the fetch never began";
  ASSERT_TRUE(FlapLink()) << "not back after the first close\n" << Output();
  ASSERT_TRUE(FlapLink()) << "not back after the second close\n" << Output();
  ASSERT_TRUE(StillServing(DescriptorPrefix(41))) << "the fetch ended before the link flapped: too slow a machine";
  EXPECT_TRUE(OnTheLink(30s)) << "the agent answers nothing while its fetch is held\n" << Output();
  ASSERT_TRUE(Eventually([&] { return !StillServing(DescriptorPrefix(41)); }, 60s));
  EXPECT_TRUE(OnTheLink(10s)) << Output();
  EXPECT_TRUE(Eventually([&] {
    Pump();
    return state_[41] == kInstalled;
  })) << Output();
}

// Installs of 50 different games sent at once: each one answered with
// success is carried out (the game ends installed) or gets its failure's
// code; none is lost.
TEST_F(AgentLiveness, FiftyInstallsAtOnceAllStartOrFail) {
  constexpr uint16_t kFirst = 100, kGames = 50;
  for (uint16_t pid = kFirst; pid < kFirst + kGames; ++pid) MakeGame(pid);
  StartAgent();
  std::map<uint16_t, int> ids;
  for (uint16_t pid = kFirst; pid < kFirst + kGames; ++pid) ids[pid] = Install(pid);
  const bool settled = Eventually([&] {
    Pump();
    for (uint16_t pid = kFirst; pid < kFirst + kGames; ++pid) {
      if (state_[pid] != kInstalled && messages_[pid].empty()) return false;
    }
    return true;
  });
  std::string missing;
  for (uint16_t pid = kFirst; pid < kFirst + kGames; ++pid) {
    EXPECT_TRUE(answered_[ids[pid]]) << "install of " << pid << " not answered with success";
    if (state_[pid] != kInstalled && messages_[pid].empty()) missing += " " + std::to_string(pid);
  }
  EXPECT_TRUE(settled) << "neither installed nor failed:" << missing << "\n" << Output();
  int installed = 0;
  for (uint16_t pid = kFirst; pid < kFirst + kGames; ++pid) installed += state_[pid] == kInstalled;
  EXPECT_EQ(installed, kGames) << "all 50 have their builds on the service";
}

// A thousand mixed commands as fast as the link takes them: every one is
// answered, or the agent's log counts a drop for it; none is lost silently.
TEST_F(AgentLiveness, AThousandMixedCommandsAreAnsweredOrCounted) {
  MakeGame(51);
  StartAgent();
  Install(51);
  ASSERT_TRUE(Eventually([&] {
    Pump();
    return state_[51] == kInstalled;
  })) << Output();
  Pump();
  const int reports_before = reports_;
  size_t versions = 0, infos = 0, plays = 0;
  std::vector<int> ids;
  for (int i = 0; i < 1000; ++i) {
    switch (i % 3) {
      case 0:
        ids.push_back(Command("get_version", Json()));
        ++versions;
        break;
      case 1:
        Command("get_info", {{"pid", 51}});  // answered by a state report
        ++infos;
        break;
      default:
        ids.push_back(Install(static_cast<uint16_t>(5000 + i)));  // no such game: an error code
        ++plays;
        break;
    }
  }
  auto unanswered = [&] {
    Pump();
    size_t n = 0;
    for (int id : ids) n += !answered_.contains(id);
    for (int i = 2; i < 1000; i += 3) n += messages_[5000 + i].empty();
    const size_t reports = static_cast<size_t>(reports_ - reports_before);
    n += reports < infos ? infos - reports : 0;
    return n;
  };
  // A lost event may cost up to two answers (a play's success and its code).
  const bool accounted = Eventually([&] { return unanswered() <= 2 * DropsTotal(); });
  std::string drops;
  for (const auto& [what, n] : Drops()) drops += " " + what + "=" + std::to_string(n);
  EXPECT_TRUE(accounted) << unanswered() << " answers missing, drops logged:" << drops;
  std::cout << "sent " << versions << " get_version, " << infos << " get_info, " << plays << " play; unanswered "
            << unanswered() << "; drops logged:" << (drops.empty() ? " none" : drops) << "\n";
  EXPECT_TRUE(OnTheLink(30s)) << "the agent is still on the link";
}

}  // namespace
