#include "game/discovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "game/game_registry.h"
#include "platform/registry.h"
#include "../net/log_capture.h"
#include "../pack/content_fake_http.h"
#include "../pack/content_test_package.h"
#include "../platform/registry_test_env.h"
#include "search_probe.h"

namespace nubrix::game {
namespace {

namespace fs = std::filesystem;
using testing::Found;
using testing::SearchProbe;
using testing::WriteInfo;
using platform::RegistryRoot;
using pack::testing::ReadFile;
using pack::testing::TempDir;
using pack::testing::WriteFile;

constexpr char kBase[] = "https://svc/distr";

// Serves descriptors by URL without the cache-defeating query.
class DescriptorHttp : public pack::testing::FakeHttp {
 public:
  void Descriptor(uint16_t pid, const std::string& id) {
    Serve(Url(pid), R"({"pid":)" + std::to_string(pid) + R"(,"install":{"id":")" + id + R"(","directory":"G"}})");
  }
  static std::string Url(uint16_t pid) { return std::string(kBase) + "/" + std::to_string(pid) + "/beta/linux-amd64.json"; }
  Result<net::HttpResponse> Do(const net::HttpRequest& req, std::stop_token st) override {
    net::HttpRequest r = req;
    EXPECT_NE(r.url.find("?r="), std::string::npos) << r.url;
    r.url = r.url.substr(0, r.url.find('?'));
    return FakeHttp::Do(r, st);
  }
};

void WriteLaunchPoint(const fs::path& dir, uint16_t pid, const std::string& provider) {
  WriteFile(dir / "launchpoint.json",
            R"({"pid":)" + std::to_string(pid) + R"(,"provider":")" + provider + R"(","launch":"x.exe"})");
}

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.download_base_url = [] { return std::string(kBase); };
    env_.branch = [] { return std::string("beta"); };
    env_.games_dir = [this] { return (home_.path() / "Games").string(); };
    env_.desktop_dir = [this] { return (home_.path() / "Desktop").string(); };
    env_.os_id = "linux";
    env_.arch_id = "amd64";
    env_.http = &http_;
  }

  platform::testing::ScopedRegistryHome registry_;
  TempDir home_;
  DescriptorHttp http_;
  DiscoveryEnv env_;
};

TEST_F(DiscoveryTest, ExamineDirDecidesTheState) {
  http_.Descriptor(5, "b1");
  http_.Descriptor(12, "b9");
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    uint16_t expect_pid;
    int state;  // 0: an error
    std::string error, current;
  } cases[] = {
      {"current build", [](auto& d) { WriteInfo(d, 5, "b1"); }, 0, kStateInstalled, "", "b1"},
      {"older build", [](auto& d) { WriteInfo(d, 5, "b0"); }, 0, kStateUpdateAvailable, "", "b0"},
      {"service without it", [](auto& d) { WriteInfo(d, 6, "b0"); }, 0, kStateInstalled, "", "b0"},
      {"incomplete", [](auto& d) { WriteInfo(d, 5, ""); }, 0, kStateIncomplete, "", ""},
      {"expected pid ignored for info", [](auto& d) { WriteInfo(d, 5, "b1"); }, 9, kStateInstalled, "", "b1"},
      {"launch point", [](auto& d) { WriteLaunchPoint(d, 12, "vostel"); }, 12, kStateNeedsCheck, "", ""},
      {"launch point, any pid", [](auto& d) { WriteLaunchPoint(d, 12, "nubrix"); }, 0, kStateNeedsCheck, "", ""},
      {"launch point, other pid", [](auto& d) { WriteLaunchPoint(d, 12, "vostel"); }, 13, 0, "invalid pid", ""},
      {"launch point, other provider", [](auto& d) { WriteLaunchPoint(d, 12, "Vostel"); }, 0, 0, "invalid provider", ""},
      {"launch point, no descriptor", [](auto& d) { WriteLaunchPoint(d, 77, "vostel"); }, 0, 0, "not found", ""},
      {"empty folder", [](auto&) {}, 0, 0, "no game found", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir.path());
    auto [info, err] = examineDir(dir.str(), c.expect_pid, env_);
    if (c.state == 0) {
      EXPECT_EQ(err.Text(), c.error);
      continue;
    }
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(info.State, (State{c.state, 0, 0, 0}));
    EXPECT_EQ(info.Location, dir.str());
    EXPECT_EQ(info.CurrentId, c.current);
    if (c.state == kStateNeedsCheck) {
      EXPECT_EQ(info.Pid, 12);
      EXPECT_EQ(info.Distributive.install.id, "b9");  // the service's, intact
      auto [saved, serr] = LoadDistributionConfig((dir.path() / kInfoFileName).string());
      ASSERT_FALSE(serr);
      EXPECT_EQ(saved.install.id, "");
      EXPECT_EQ(saved.install.directory, "G");
      // Adopted: the next look finds an incomplete game.
      EXPECT_EQ(examineDir(dir.str(), 0, env_).value.State.state, kStateIncomplete);
    }
  }
}

TEST_F(DiscoveryTest, SearchReportsEveryFolderOfTheFourSourcesThenDone) {
  http_.Descriptor(40000, "b1");
  http_.Descriptor(12, "b9");
  http_.Descriptor(21, "b3");
  http_.Descriptor(30, "b4");
  fs::path games = home_.path() / "Games", desktop = home_.path() / "Desktop";
  TempDir elsewhere;

  // The games registry: a valid key, and names that are not pids.
  fs::path reg = elsewhere.path() / "registered";
  WriteInfo(reg, 40000, "b1");
  ASSERT_FALSE(RegisterGame(40000, reg.string()));
  for (const char* name : {"abc", "70000"}) {
    auto [k, err] = platform::CreateRegistryKey(RegistryRoot::kCurrentUser, std::string(kGamesKeyPath) + "\\" + name);
    ASSERT_FALSE(err);
    ASSERT_FALSE(k.SetString("InstallLocation", reg.string()));
  }
  // The games folder: a launch point, an incomplete game, a link to elsewhere.
  WriteLaunchPoint(games / "Adopted", 12, "vostel");
  WriteInfo(games / "Half", 21, "");
  fs::create_directory_symlink(reg, games / "Linked");
  // The earlier program's registry.
  fs::path old = elsewhere.path() / "old game";
  WriteInfo(old, 21, "b2");
  {
    auto [k, err] = platform::CreateRegistryKey(RegistryRoot::kCurrentUser, kApGamesKeyPath);
    ASSERT_FALSE(err);
    ASSERT_FALSE(k.SetString("21", "\"" + (old / "game.exe").string() + "\" "));
    ASSERT_FALSE(k.SetString("22", "removed"));
    ASSERT_FALSE(k.SetString("x", (old / "game.exe").string()));
  }
  // A desktop shortcut of another installer pointing into a game folder.
  fs::path linked = elsewhere.path() / "desk";
  WriteInfo(linked, 30, "b4");
  WriteFile(desktop / "Game.desktop",
            "[Desktop Entry]\nType=Application\nName=Game\nExec=" + (linked / "game").string() + " -x\n");
  WriteFile(desktop / "notes.txt", "");

  std::stop_source stop;
  auto bus = event::NewBus(stop.get_token());
  SearchProbe probe(*bus);
  auto run = [&] {
    Discovery discovery(env_);
    discovery.Search(bus->NewClient("game"));
    return probe.Collect([](const Info& info) { return fs::path(info.Location).filename().string(); });
  };
  EXPECT_EQ(run(), (Found{{"registered", 6}, {"Adopted", 11}, {"Half", 3}, {"old game", 7}, {"desk", 6}}));
  EXPECT_EQ(run(), (Found{{"registered", 6}, {"Adopted", 3}, {"Half", 3}, {"old game", 7}, {"desk", 6}}));
}

TEST_F(DiscoveryTest, EmptySourcesPublishOnlyDone) {
  std::stop_source stop;
  auto bus = event::NewBus(stop.get_token());
  SearchProbe probe(*bus);
  RunSearch(bus->NewClient("game"), env_);
  EXPECT_EQ(probe.Collect([](const Info& info) { return info.Location; }), Found{});
}

TEST(GameRegistryTest, RecordKeepsLocationAndTimes) {
  platform::testing::ScopedRegistryHome registry;
  FakeClock clock;
  EXPECT_TRUE(SetGameStartTime(5, clock));  // no key is created
  EXPECT_FALSE(GetGameDownloadedAgo(5, clock).found);
  ASSERT_FALSE(RegisterGame(5, "/games/B"));
  ASSERT_FALSE(SetGameDownloadTime(5, clock));
  clock.Advance(std::chrono::seconds(90));
  DownloadedAgo ago = GetGameDownloadedAgo(5, clock);
  EXPECT_TRUE(ago.found);
  EXPECT_EQ(ago.seconds, 90);
  clock.Advance(std::chrono::seconds(-200));
  EXPECT_EQ(GetGameDownloadedAgo(5, clock).seconds, -110);

  // Once started, never reported, even after a newer download.
  ASSERT_FALSE(SetGameStartTime(5, clock));
  clock.Advance(std::chrono::seconds(500));
  ASSERT_FALSE(SetGameDownloadTime(5, clock));
  EXPECT_FALSE(GetGameDownloadedAgo(5, clock).found);

  // Unregistering another folder's copy leaves the record alone.
  EXPECT_FALSE(UnRegisterGame(5, "/games/A"));
  EXPECT_FALSE(UnRegisterGame(6, "/games/B"));
  auto [key, err] = platform::OpenRegistryKey(RegistryRoot::kCurrentUser, GameKeyPath(5));
  ASSERT_FALSE(err);
  EXPECT_EQ(key.GetString("InstallLocation").value, "/games/B");
  EXPECT_FALSE(UnRegisterGame(5, "/games/B"));
  for (const char* name : {"InstallLocation", "DownloadTime", "StartTime"}) {
    EXPECT_TRUE(key.GetValueType(name).err.Is<platform::RegistryNotFound>()) << name;
  }
  EXPECT_FALSE(platform::OpenRegistryKey(RegistryRoot::kCurrentUser, GameKeyPath(5)).err);  // the key stays
}

}  // namespace
}  // namespace nubrix::game
