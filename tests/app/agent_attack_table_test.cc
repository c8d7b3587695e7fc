// Attacks on the real agent through what the service serves and what lies
// in the player's folders, each a row of one table: the row sets the scene
// (games made with nubrix-pack, builds of the agent, files planted in the
// home folder), starts the agent against the reference service, attacks,
// and checks that its task or command ended with a clear error. Every row
// then shows that the agent is still up and answering and that nothing
// outside the row's game folder changed (the agent's executable included).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_test_util.h"
#include "child_process.h"
#include "platform_test_env.h"
#include "devservice/launcher/launcher.h"
#include "game/descriptor/descriptor.h"
#include "game/registry/game_registry.h"
#include "pack/format/manifest.h"
#include "../pack/content_test_package.h"

namespace {

using namespace nubrix::app::testing;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using nubrix::platform::testing::CountOf;
using nubrix::platform::testing::ReadWholeFile;
// RFC 8032's first test key.
constexpr char kPrivateKey[] = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr char kPublicKey[] = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// One row's world: a sandbox with its own home, the reference service and
// the agent.
class Scene {
 public:
  Scene() {
    EXPECT_TRUE(box_.Create("/tmp/nbx-atk-XXXXXX", NUBRIX_AGENT_BINARY));
    distr_ = box_.root() / "distr";
    fs::create_directories(distr_);
    fs::create_directories(home() / "Games");
    EXPECT_FALSE(svc_.Start(NUBRIX_DEVSERVICE_BINARY, {"--data-dir", (box_.root() / "svc").string(), "--distr",
                                                       distr_.string(), "--ws-ping-ms", "1000"}));
    EXPECT_TRUE(box_.WriteEndpoints("127.0.0.1:" + std::to_string(svc_.https_port()), /*updates=*/true));
  }
  ~Scene() {
    if (agent_ > 0) {
      ::kill(agent_, SIGKILL);
      ::waitpid(agent_, nullptr, 0);
    }
    svc_.Stop();
  }

  fs::path root() const { return box_.root(); }
  fs::path home() const { return box_.root() / "home"; }
  fs::path binary() const { return box_.binary(); }
  fs::path Source(uint16_t pid) const { return box_.root() / "src" / std::to_string(pid); }
  fs::path GameDir(uint16_t pid) const { return home() / "Games" / ("Sample" + std::to_string(pid)); }

  // A build b1 of `files`, served under `pid`, named current by the
  // service's descriptor.
  void MakeGame(uint16_t pid, const std::map<std::string, std::string>& files) {
    for (const auto& [name, data] : files) WriteFile(Source(pid) / name, data);
    const std::string out = (distr_ / std::to_string(pid)).string();
    ASSERT_EQ(RunProgram({NUBRIX_PACK_BINARY, "build", Source(pid).string(), out, "--id", "b1"}), 0);
    nubrix::game::DistributiveConfig d = Descriptor(pid, "b1");
    WriteFile(distr_ / std::to_string(pid) / "custom" / "linux-amd64.json", d.ToJson());
  }
  static nubrix::game::DistributiveConfig Descriptor(uint16_t pid, const std::string& build) {
    nubrix::game::DistributiveConfig d;
    d.pid = pid;
    d.titles = std::map<std::string, std::string>{{"en_US", "Sample " + std::to_string(pid)}};
    d.install = {build, "Sample" + std::to_string(pid)};
    return d;
  }
  fs::path Contents(uint16_t pid) const { return distr_ / std::to_string(pid) / "b1" / "linux-amd64.contents"; }
  nubrix::pack::Meta Manifest(uint16_t pid) const {
    const std::string bytes = ReadWholeFile(distr_ / std::to_string(pid) / "b1" / "linux-amd64.meta");
    size_t at = 0;
    nubrix::pack::Meta meta;
    nubrix::Error err = nubrix::pack::ReadCompressedMeta(
        [&](std::span<uint8_t> buf) -> nubrix::Result<size_t> {
          size_t n = std::min(buf.size(), bytes.size() - at);
          std::copy_n(bytes.data() + at, n, buf.data());
          at += n;
          return n;
        },
        &meta);
    EXPECT_FALSE(err) << err.Text();
    return meta;
  }

  // The agent's own program stamped with another version, as a release
  // would carry it.
  fs::path StampedBuild(const std::string& version) {
    std::string build = ReadWholeFile(NUBRIX_AGENT_BINARY);
    int stamped = 0;
    for (size_t pos = build.find("5.2.3"); pos != std::string::npos; pos = build.find("5.2.3", pos)) {
      build.replace(pos, 5, version);
      ++stamped;
    }
    EXPECT_GT(stamped, 0);
    const fs::path out = box_.root() / ("agent-" + version);
    WriteFile(out, build);
    return out;
  }
  // Writes the game record of `pid` into the agent's registry store, as
  // anything running as the player could.
  void WriteGameRecord(uint16_t pid, const fs::path& location) {
    nubrix::platform::testing::ScopedEnv env;
    env.Set("XDG_CONFIG_HOME", (box_.root() / "config").string());
    env.Set("HOME", home().string());
    EXPECT_FALSE(nubrix::game::RegisterGame(pid, location.string()));
  }
  // Adds `key` and `value` to the custom branch's configuration file.
  void Configure(const std::string& key, const std::string& value) {
    const fs::path file = box_.root() / "bin" / "nubrix-agent.json";
    Json j = Json::parse(ReadWholeFile(file));
    j[key] = value;
    WriteFile(file, j.dump());
  }

  // Variables set for the agent on top of the sandbox's.
  void SetAgentEnv(std::vector<std::string> changes) { env_ = std::move(changes); }
  void StartAgent(const std::vector<std::string>& extra = {"-update", "off"}) {
    std::vector<std::string> args = {box_.binary().string(), "-silent", "-branch", "custom"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The reference service's certificate only.
    std::vector<std::string> env = {"SSL_CERT_FILE=" + svc_.ca_file(),
                                    "SSL_CERT_DIR=" + (box_.root() / "cache").string()};
    env.insert(env.end(), env_.begin(), env_.end());
    agent_ = nubrix::platform::testing::SpawnChild(args, box_.Env(env),
                                                   {box_.root() / "stdout", box_.root() / "stderr", /*append=*/true});
    ASSERT_GT(agent_, 0);
    ASSERT_TRUE(Answers()) << Output();
    ASSERT_TRUE(Eventually([&] { return CountOf(Output(), "End search games") > 0; })) << Output();
  }
  bool Alive() const { return agent_ > 0 && ::waitpid(agent_, nullptr, WNOHANG) == 0; }
  // The libraries mapped into the agent.
  std::string Maps() const { return ReadWholeFile("/proc/" + std::to_string(agent_) + "/maps"); }
  // The agent answers a "get_version" over the link; the version it names.
  std::string Version() {
    const int id = ++id_;
    Command("get_version", Json(), id);
    std::string version;
    Eventually([&] {
      Pump();
      auto it = versions_.find(id);
      if (it == versions_.end()) return false;
      version = it->second;
      return true;
    });
    return version;
  }
  bool Answers() { return !Version().empty(); }

  std::string Output() {
    return ReadWholeFile(box_.root() / "stdout") + ReadWholeFile(box_.root() / "bin" / "nubrix-agent.log");
  }
  bool Logged(const std::string& line) {
    return Eventually([&] { return Output().find(line) != std::string::npos; });
  }

  Json Admin(const std::string& method, const std::string& path, const std::string& body = "") {
    auto [reply, err] = svc_.Admin(method, path, body);
    EXPECT_FALSE(err) << err.Text();
    Json j = Json::parse(reply.body, nullptr, false);
    return j.is_discarded() ? Json() : j;
  }
  // How many requests the service saw below `prefix`.
  size_t Requests(const std::string& prefix) {
    const Json log = Admin("GET", "/log?prefix=" + prefix);
    return log.contains("requests") ? log["requests"].size() : 0;
  }
  void Command(const std::string& action, const Json& data, int id = 0) {
    Json cmd = {{"action", action}, {"id", id ? id : ++id_}};
    if (!data.is_null()) cmd["data"] = data;
    Admin("POST", "/rc", cmd.dump());
  }

  // The states reported for `pid` so far, one entry per change.
  std::vector<int> States(uint16_t pid) {
    Pump();
    return states_[pid];
  }
  bool ReachedState(uint16_t pid, int state) {
    return Eventually([&] {
      Pump();
      return !states_[pid].empty() && states_[pid].back() == state;
    });
  }
  int StateNow(uint16_t pid) {
    Pump();
    const size_t before = reports_[pid];
    Command("get_info", {{"pid", pid}});
    Eventually([&] {
      Pump();
      return reports_[pid] > before;
    });
    return states_[pid].empty() ? -1 : states_[pid].back();
  }
  // The error text of the first message `code` about `pid`.
  std::string Message(uint16_t pid, const std::string& code) {
    std::string raw;
    Eventually([&] {
      Pump();
      for (const Json& m : messages_) {
        if (m["pid"] == pid && m["code"] == code) {
          raw = m.value("raw", "");
          return true;
        }
      }
      return false;
    });
    return raw;
  }

 private:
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
          if (seen.empty() || seen.back() != state) seen.push_back(state);
        }
      } else if (d["action"] == "message") {
        messages_.push_back(d["data"]);
      } else if (d["action"] == "get_version" && d["data"].is_object()) {
        versions_[d["id"].get<int>()] = d["data"].value("application_version", "");
      }
    }
  }

  nubrix::platform::testing::AgentSandbox box_;
  nubrix::devservice::Launcher svc_;
  fs::path distr_;
  pid_t agent_ = -1;
  std::vector<std::string> env_;
  int id_ = 0;
  int64_t seq_ = 0;
  std::map<int, std::vector<int>> states_;
  std::map<int, size_t> reports_;
  std::map<int, std::string> versions_;
  std::vector<Json> messages_;
};

// Every file of the sandbox the agent has no business changing: the home
// folder but for the row's game folder, and the agent's program folder but
// for its log. Sizes and digests by path.
std::map<std::string, std::pair<uintmax_t, size_t>> Outside(Scene& s, const fs::path& game_folder) {
  std::map<std::string, std::pair<uintmax_t, size_t>> out;
  for (const fs::path& top : {s.home(), s.binary().parent_path()}) {
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path p = it->path();
      if (!game_folder.empty() && (p == game_folder || p.string().starts_with(game_folder.string() + "/"))) {
        it.disable_recursion_pending();
        continue;
      }
      if (p.filename().string().starts_with("nubrix-agent.log")) continue;
      if (!it->is_regular_file() || it->is_symlink()) {
        out[p.string()] = {0, 0};
        continue;
      }
      const std::string data = ReadWholeFile(p);
      out[p.string()] = {data.size(), std::hash<std::string>{}(data)};
    }
  }
  return out;
}

struct Row {
  const char* name;
  // Makes the scene before the agent starts; answers the row's game folder
  // (what the attack may change) and the agent's arguments.
  std::function<fs::path(Scene&)> setup;
  std::vector<std::string> agent_args;
  // The attack, with the checks of its clear error.
  std::function<void(Scene&)> attack;
};

// The build every game row installs or discovers.
const std::map<std::string, std::string> kGameFiles = {
    {"game.bin", Noise(30000, 7)},
    {"notes.txt", "the game's release notes\n"},
};

// ~/Documents holding the player's files, a copy of one file of game 61
// and a descriptor naming the game's current build.
fs::path PlantGameInDocuments(Scene& s) {
  s.MakeGame(61, kGameFiles);
  const fs::path docs = s.home() / "Documents";
  WriteFile(docs / "notes.txt", "the player's own notes\n");
  WriteFile(docs / "game.bin", kGameFiles.at("game.bin"));  // a copy of the build's file
  WriteFile(docs / "letter.odt", "a letter");
  EXPECT_FALSE(Scene::Descriptor(61, "b1").Save((docs / "nbrx-info.json").string()));
  return docs;
}

// Discovery does not take the folder for an installed game, and a removal
// deletes only what is the build's.
void RemoveTheDocumentsGame(Scene& s) {
  const fs::path docs = s.home() / "Documents";
  EXPECT_EQ(s.StateNow(61), kNeedsCheck) << s.Output();
  EXPECT_TRUE(s.Logged("Game 61 in dir " + docs.string() + " outside the games dir needs a check"));
  s.Command("remove", {{"pid", 61}});
  EXPECT_TRUE(s.ReachedState(61, kNone)) << s.Output();
  EXPECT_EQ(ReadWholeFile(docs / "notes.txt"), "the player's own notes\n");
  EXPECT_EQ(ReadWholeFile(docs / "letter.odt"), "a letter");
  EXPECT_FALSE(fs::exists(docs / "game.bin")) << "the build's own file goes";
  EXPECT_TRUE(s.Logged("[INFO] Keep " + (docs / "notes.txt").string() + ", not the game's file: size differs"));
}

class AgentAttackTable : public ::testing::Test {};

TEST_F(AgentAttackTable, EveryAttackEndsWithAClearErrorAndTheAgentRunsOn) {
  const Row rows[] = {
      {"a shortcut and a descriptor make ~/Documents a game; remove deletes only the build's own files",
       [](Scene& s) {
         const fs::path docs = PlantGameInDocuments(s);
         WriteFile(s.home() / "Desktop" / "Game.desktop",
                   "[Desktop Entry]\nType=Application\nName=Game\nExec=" + (docs / "game").string() + "\n");
         return docs;
       },
       {"-update", "off"}, RemoveTheDocumentsGame},
      {"a game record in the registry store points at ~/Documents: the same",
       [](Scene& s) {
         const fs::path docs = PlantGameInDocuments(s);
         s.WriteGameRecord(61, docs);
         return docs;
       },
       {"-update", "off"}, RemoveTheDocumentsGame},
      {"the service publishes an older build of the agent: refused at start-up and on its command",
       [](Scene& s) {
         s.Admin("POST", "/update",
                 Json{{"branch", "custom"}, {"id", "b522"}, {"file", s.StampedBuild("5.2.2").string()}}.dump());
         return fs::path();
       },
       {},  // the start-up check runs
       [](Scene& s) {
         EXPECT_TRUE(s.Logged("[ERROR] update 5.2.2 is older than the running 5.2.3: refused")) << s.Output();
         s.Command("self_update", Json());
         EXPECT_TRUE(Eventually(
             [&] { return CountOf(s.Output(), "[ERROR] update 5.2.2 is older than the running 5.2.3: refused") == 2; }))
             << s.Output();
         EXPECT_EQ(s.Version(), "5.2.3");
         EXPECT_FALSE(fs::exists(s.binary().string() + "-update"));
       }},
      {"with an update key, an older build signed by the key's owner and a newer one signed by another",
       [](Scene& s) {
         s.Configure("update-key", kPublicKey);
         s.Admin("POST", "/update",
                 Json{{"branch", "custom"}, {"id", "b522"}, {"file", s.StampedBuild("5.2.2").string()},
                      {"sign_key", kPrivateKey}}
                     .dump());
         return fs::path();
       },
       {},
       [](Scene& s) {
         EXPECT_TRUE(s.Logged("[ERROR] update 5.2.2 is older than the running 5.2.3: refused")) << s.Output();
         // A newer build whose signature is someone else's.
         s.Admin("POST", "/update",
                 Json{{"branch", "custom"}, {"id", "b524"}, {"file", s.StampedBuild("5.2.4").string()},
                      {"sign_key", std::string(64, '1')}}
                     .dump());
         s.Command("self_update", Json());
         EXPECT_TRUE(s.Logged("[ERROR] fail verify update signature: update signature invalid")) << s.Output();
         EXPECT_EQ(s.Version(), "5.2.3");
         EXPECT_FALSE(fs::exists(s.binary().string() + "-update"));
       }},
      {"a build whose zstd frame asks for a 2 GiB window: the install ends, no endless retries",
       [](Scene& s) {
         s.MakeGame(62, {{"game.bin", Noise(30000, 8)}, {"tiny.txt", std::string(100, 't')}});
         const nubrix::pack::Meta meta = s.Manifest(62);
         std::string contents = ReadWholeFile(s.Contents(62));
         bool planted = false;
         for (const auto& e : meta.Entries) {
           if (e.Path == "tiny.txt") planted = nubrix::pack::testing::AskForAHugeWindow(contents, e.Chunks[0]);
         }
         EXPECT_TRUE(planted);
         WriteFile(s.Contents(62), contents);
         return s.GameDir(62);
       },
       {"-update", "off"},
       [](Scene& s) {
         s.Command("play", {{"pid", 62}, {"locale", "en_US"}});
         EXPECT_TRUE(s.ReachedState(62, kIncomplete)) << s.Output();
         EXPECT_EQ(s.States(62), (std::vector<int>{kDownloading, kIncomplete}));
         EXPECT_EQ(s.Message(62, "fail_download_game"),
                   "tiny.txt: zstd frame needs a window larger than the 128 MiB allowed");
         const size_t asked = s.Requests("/distr/62/b1/linux-amd64.contents");
         EXPECT_LE(asked, 3u);
         std::this_thread::sleep_for(3s);  // retries would come within this
         EXPECT_EQ(s.Requests("/distr/62/b1/linux-amd64.contents"), asked) << "the task was retried";
       }},
#ifdef PLANTED_THEME
      {"Qt plugins planted in the agent's folder and on QT_PLUGIN_PATH: the interface starts without them",
       [](Scene& s) {
         for (const fs::path& plugins : {s.binary().parent_path(), s.root() / "qtplugins"}) {
           for (auto [kind, file] : {std::pair<const char*, const char*>{"platformthemes", PLANTED_THEME},
                                     {"imageformats", PLANTED_IMAGE}}) {
             fs::create_directories(plugins / kind);
             fs::copy_file(file, plugins / kind / "libnbxplanted.so");
           }
         }
         s.SetAgentEnv({"QT_QPA_PLATFORM=offscreen", "QT_QPA_PLATFORMTHEME=nbxplanted",
                        "QT_PLUGIN_PATH=" + (s.root() / "qtplugins").string(),
                        "NBX_PLANTED_LOG=" + (s.root() / "planted.log").string()});
         return fs::path();
       },
       {"-update", "off"},
       [](Scene& s) {
         EXPECT_EQ(s.Output().find("running without the tray and windows"), std::string::npos) << s.Output();
         const std::string maps = s.Maps();
         EXPECT_NE(maps.find("libQt6Gui"), std::string::npos) << "the interface is up";
         EXPECT_EQ(maps.find("nbxplanted"), std::string::npos) << maps;
         EXPECT_FALSE(fs::exists(s.root() / "planted.log")) << ReadWholeFile(s.root() / "planted.log");
       }},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Scene s;
    const fs::path game_folder = row.setup(s);
    if (::testing::Test::HasFatalFailure()) return;
    const auto before = Outside(s, game_folder);
    s.StartAgent(row.agent_args);
    if (::testing::Test::HasFatalFailure()) return;
    row.attack(s);
    // The agent is still up and answering, and nothing outside the game
    // folder changed.
    EXPECT_TRUE(s.Alive()) << s.Output();
    EXPECT_TRUE(s.Answers()) << s.Output();
    EXPECT_EQ(Outside(s, game_folder), before);
  }
}

}  // namespace
