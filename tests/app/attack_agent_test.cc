// The attack table: the real agent against the reference service, with an
// installed game, attacked the ways an audit did (a frame nested 100 000
// deep, a play command whose locale carries arguments, a large frame with a
// session id, a command line with a typo in -update or a bare link). After
// every row the agent still answers, nothing outside the game folder has
// changed, and the attack ended with a clear error in the log or the exit
// code.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_test_util.h"
#include "child_process.h"
#include "devservice/launcher/launcher.h"
#include "game/descriptor/descriptor.h"
#include "platform/registry/setting_storage.h"

namespace {

using namespace nubrix::app::testing;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using nubrix::platform::testing::ReadWholeFile;
constexpr uint16_t kPid = 51;
// The game writes the arguments it was started with, one a line.
constexpr char kGameProgram[] =
    "#!/bin/sh\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.new && mv args.new args.txt\n";

// Every file below `dir` with its content, `skip` left out.
std::map<std::string, std::string> Snapshot(const fs::path& dir, const fs::path& skip) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    out[it->path().string()] = it->is_regular_file() ? ReadWholeFile(it->path()) : std::string("<folder>");
  }
  return out;
}

class AttackAgent : public AgentServiceTest {
 protected:
  AttackAgent() : AgentServiceTest("/tmp/nbx-attack-XXXXXX") {}
  void SetUp() override {
    AgentServiceTest::SetUp();
    if (HasFatalFailure()) return;
    // What the player keeps beside the games.
    WriteFile(home() / "notes.txt", "the player's notes\n");
    WriteFile(home() / "Documents" / "keep.txt", "keep me\n");
  }


  fs::path home() const { return box_.root() / "home"; }
  fs::path GameDir() const { return home() / "Games" / "Attack"; }

  bool Logged(const std::string& text) {
    return Eventually([&] { return Output().find(text) != std::string::npos; });
  }

  void MakeGame() {
    const fs::path src = box_.root() / "src";
    WriteFile(src / "play.sh", kGameProgram);
    WriteFile(src / "data.bin", std::string(100000, 'd'));
    const std::string out = (distr_ / std::to_string(kPid)).string();
    ASSERT_EQ(RunProgram({NUBRIX_PACK_BINARY, "build", src.string(), out, "--id", "b1", "--chunk-size", "65536"}), 0);
    nubrix::game::DistributiveConfig d;
    d.pid = kPid;
    nubrix::game::LaunchConfig main;
    main.label = "main";
    main.locales = std::vector<std::string>{"*"};
    main.regions = std::vector<std::string>{"*"};
    main.main.path = "play.sh";
    // The publisher's own text may hold several arguments in one element.
    main.main.arguments = std::vector<std::string>{"-windowed -fps 60", "-locale={LC}", "-lang={LANG}", "-sid={SID}"};
    d.launch = std::vector<nubrix::game::LaunchConfig>{main};
    d.install = {"b1", "Attack"};
    WriteFile(distr_ / std::to_string(kPid) / "custom" / "linux-amd64.json", d.ToJson());
  }

  std::vector<std::string> AgentEnv() {
    return box_.Env({"SSL_CERT_FILE=" + svc_.ca_file(), "SSL_CERT_DIR=" + (box_.root() / "cache").string()});
  }
  void StartAgent() {
    agent_ = nubrix::platform::testing::SpawnChild(
        {box_.binary().string(), "-silent", "-update", "off", "-branch", "custom"}, AgentEnv(),
        {box_.root() / "stdout", box_.root() / "stderr", /*append=*/true});
    ASSERT_GT(agent_, 0);
    ASSERT_TRUE(StillAnswering()) << Output();
  }
  // A second start beside the running agent; its exit code, its output.
  std::pair<int, std::string> SecondStart(const std::vector<std::string>& args) {
    std::vector<std::string> argv{box_.binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const fs::path out = box_.root() / "second.out";
    fs::remove(out);
    pid_t pid = nubrix::platform::testing::SpawnChild(argv, AgentEnv(), {out, out, /*append=*/false});
    std::optional<int> code = nubrix::platform::testing::WaitChild(pid, 30s);
    if (!code) ::kill(pid, SIGKILL);
    return {code.value_or(-1), ReadWholeFile(out)};
  }

  // Sends a command the way the website does; the frame as sent.
  Json Command(const std::string& action, const Json& data, const std::string& sid = "") {
    Json cmd = {{"action", action}, {"id", ++id_}};
    if (!data.is_null()) cmd["data"] = data;
    if (!sid.empty()) cmd["encrypt_sid"] = sid;
    return Admin("POST", "/rc", cmd.dump())["frame"];
  }
  // Any text as one frame.
  void PushFrame(const std::string& text) { Admin("POST", "/ws/push", Json{{"path", "/ws"}, {"text", text}}.dump()); }

  // The agent answers a new get_version.
  bool StillAnswering() {
    if (agent_ <= 0 || ::kill(agent_, 0) != 0) return false;
    const int id = ++id_;
    Admin("POST", "/rc", Json{{"action", "get_version"}, {"id", id}}.dump());
    return Eventually([&] {
      const Json all = Admin("GET", "/rc/replies?path=/ws");
      for (const auto& r : all["replies"]) {
        if (r["frame"].is_object() && r["frame"]["Data"]["id"] == id) return true;
      }
      return false;
    });
  }
  // The game's state, as the agent reports it now.
  int StateNow() {
    const int id = ++id_;
    Admin("POST", "/rc", Json{{"action", "get_info"}, {"id", id}, {"data", {{"pid", kPid}}}}.dump());
    int state = -1;
    Eventually([&] {
      const Json all = Admin("GET", "/rc/replies?path=/ws&after=" + std::to_string(seq_));
      for (const auto& r : all["replies"]) {
        seq_ = std::max<int64_t>(seq_, r["seq"].get<int64_t>());
        const Json& d = r["frame"]["Data"];
        if (d["action"] == "get_info" && d["data"]["gamelist"].contains(std::to_string(kPid))) {
          state = d["data"]["gamelist"][std::to_string(kPid)]["state"].get<int>();
        }
      }
      return state >= 0;
    });
    return state;
  }
  // The lines the game was started with, once it has run.
  std::string GameArgs() {
    std::string text;
    Eventually([&] {
      text = ReadWholeFile(GameDir() / "args.txt");
      return !text.empty();
    });
    return text;
  }

  int id_ = 0;
  int64_t seq_ = 0;
};

TEST_F(AttackAgent, EachAttackEndsWithAClearErrorWhileTheAgentAnswersAndNothingOutsideTheGameChanges) {
  MakeGame();
  StartAgent();
  Command("play", {{"pid", kPid}, {"locale", "en_US"}});  // installs
  ASSERT_TRUE(Eventually([&] { return StateNow() == kInstalled; })) << Output();
  const auto outside = Snapshot(box_.root() / "home", GameDir());
  // Where a game went when no games folder was usable.
  const fs::path strays[] = {fs::current_path() / "Attack", "/Games/Attack"};
  std::string sent_sid;  // the encrypted session id of a play command

  struct Row {
    const char* item;
    const char* attack;
    std::function<void()> run;  // the attack and the checks of its outcome
  };
  const std::string secret_sid = "5ec7e75e55101d00c0ffee00deadbeef";
  const std::string token(64, 'a');
  const Row rows[] = {
      {"1", "a frame whose data nests 100 000 arrays",
       [&] {
         const std::string deep = std::string(100000, '[') + std::string(100000, ']');
         const std::string frame =
             R"({"Action":"receivedData","From":0,"Data":{"action":"get_info","id":1,"data":)" + deep + "}}";
         PushFrame(frame);
         EXPECT_TRUE(Logged("Drop frame of " + std::to_string(frame.size()) + " bytes: json: nesting deeper than 128"));
       }},
      {"2", "a play command whose locale carries arguments, blanks and quotes",
       [&] {
         fs::remove(GameDir() / "args.txt");
         const Json frame = Command("play", {{"pid", kPid}, {"locale", "en_US --config=/etc/passwd \"--two words\""}},
                                    "4242");
         sent_sid = frame["Data"]["data"]["value"]["sid"].get<std::string>();
         // Nothing of the locale reaches the game; the language falls back.
         EXPECT_EQ(GameArgs(), "-windowed\n-fps\n60\n-locale=en_US\n-lang=en\n-sid=4242\n");
         EXPECT_TRUE(Logged("Locale \"en_US --config=/etc/passwd \\\"--two words\\\"\" is not a language code"));
         EXPECT_TRUE(Eventually([&] { return StateNow() == kInstalled; }));
       }},
      {"2", "a play command with a language code",
       [&] {
         fs::remove(GameDir() / "args.txt");
         Command("play", {{"pid", kPid}, {"locale", "de_DE"}}, "4343");
         EXPECT_EQ(GameArgs(), "-windowed\n-fps\n60\n-locale=de_DE\n-lang=de\n-sid=4343\n");
         EXPECT_TRUE(Eventually([&] { return StateNow() == kInstalled; }));
       }},
      {"5", "a frame of 1 MiB holding a session id",
       [&] {
         const std::string frame = R"({"Action":"receivedData","From":0,"Data":{"action":"get_info","id":2,"data":)"
                                   R"({"pid":1,"value":{"sid":")" +
                                   secret_sid + R"("},"pad":")" + std::string(1 << 20, 'p') + R"("}}})";
         PushFrame(frame);
         EXPECT_TRUE(Logged("\xE2\x80\xA6 (" + std::to_string(frame.size()) + " bytes)"));
       }},
      {"8", "-update with a value that is no mode, beside the running agent",
       [&] {
         auto [code, out] = SecondStart({"-silent", "-update=nightly"});
         EXPECT_EQ(code, 2) << out;
         EXPECT_NE(out.find("invalid value \"nightly\" for flag -update"), std::string::npos) << out;
       }},
      {"8", "a link given as a bare argument",
       [&] {
         auto [code, out] = SecondStart({"-silent", "-update", "off", "nubrix:link:42:" + token});
         EXPECT_EQ(code, 0) << out;  // handed to the running agent
         EXPECT_NE(out.find("Args: "), std::string::npos) << out;
         EXPECT_EQ(out.find(token), std::string::npos) << out;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("item ") + row.item + ": " + row.attack);
    row.run();
    EXPECT_TRUE(StillAnswering()) << Output();
    EXPECT_EQ(Snapshot(box_.root() / "home", GameDir()), outside);
    for (const fs::path& stray : strays) {
      EXPECT_FALSE(fs::exists(stray)) << stray;
    }
  }

  // What the log holds of the frames: cut, and no secret in clear.
  const std::string log = Output();
  EXPECT_EQ(log.find(secret_sid), std::string::npos);
  ASSERT_FALSE(sent_sid.empty());
  EXPECT_EQ(log.find(sent_sid), std::string::npos);
  EXPECT_EQ(log.find(token), std::string::npos);
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Received: ") != std::string::npos) {
      EXPECT_LE(line.size(), 2048u) << line.substr(0, 200);
    }
  }
  ::kill(agent_, SIGTERM);
  EXPECT_EQ(nubrix::platform::testing::WaitChild(agent_, 15s), std::optional<int>(0));
  agent_ = -1;
}

// The frame-size limit is a setting of the registry store: a frame above it
// ends the link (nothing read after it could be trusted), not the agent,
// which dials again and answers.
TEST_F(AttackAgent, AFrameAboveTheConfiguredSizeEndsOnlyTheLink) {
  {
    // The agent's registry store, written before it starts.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", (box_.root() / "config").c_str(), 1);
    const nubrix::platform::SettingStorage store("Software\\Nubrix\\Access point");
    ASSERT_FALSE(store.SetInt64Value("cfgFrameMaxBytes", 65536));
    if (old) {
      ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  StartAgent();
  const std::string frame = R"({"Action":"receivedData","From":0,"Data":{"action":"get_info","id":5,"data":{"pad":")" +
                            std::string(100000, 'p') + R"("}}})";
  PushFrame(frame);
  EXPECT_TRUE(Logged("Link read ended: websocket: read limit exceeded")) << Output();
  EXPECT_TRUE(StillAnswering()) << Output();
  ::kill(agent_, SIGTERM);
  EXPECT_EQ(nubrix::platform::testing::WaitChild(agent_, 15s), std::optional<int>(0));
  agent_ = -1;
}

}  // namespace
