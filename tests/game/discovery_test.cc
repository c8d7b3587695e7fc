/*
 * Runs discovery against a fake descriptor service and temporary folders, and checks which state
 * each folder gets. The fixture fills a DiscoveryEnv whose URL, branch and platform must agree
 * with the URLs that DescriptorHttp serves. Some tests call examineDir on one folder; others run a
 * full search, whose results travel over an event bus to a SearchProbe that collects them as pairs
 * of name and state. Folders are prepared before the search starts, and a repeated search shows
 * what the first one left on disk. The last test covers the registry records of games on their
 * own, with a fake clock.
 */
#include "game/discovery/discovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "game/registry/game_registry.h"
#include "platform/registry/registry.h"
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
  // Serves a minimal descriptor with the given build id and the fixed directory "G". Tests set up
  // the service's side with this and the folder's side with WriteInfo; the state follows from
  // comparing the two ids.
  void Descriptor(uint16_t pid, const std::string& id) {
    Serve(Url(pid), R"({"pid":)" + std::to_string(pid) + R"(,"install":{"id":")" + id + R"(","directory":"G"}})");
  }
  // The branch beta and the platform linux-amd64 must match what SetUp puts into env_, or no
  // request would find its descriptor.
  static std::string Url(uint16_t pid) { return std::string(kBase) + "/" + std::to_string(pid) + "/beta/linux-amd64.json"; }
  // Checks that a descriptor request carries the ?r= query, then cuts the query off so that its
  // changing value does not matter: ".../5/beta/linux-amd64.json?r=17" is looked up as
  // ".../5/beta/linux-amd64.json". A URL without a query stays whole, because substr with npos
  // takes everything. Manifest requests end in .meta and skip the check.
  Result<net::HttpResponse> Do(const net::HttpRequest& req, std::stop_token st) override {
    net::HttpRequest r = req;
    if (r.url.find(".json") != std::string::npos) {
      EXPECT_NE(r.url.find("?r="), std::string::npos) << r.url;
    }
    r.url = r.url.substr(0, r.url.find('?'));
    return FakeHttp::Do(r, st);
  }
};

// Leaves a folder with a launch point but no descriptor of its own, which is what discovery can
// adopt.
void WriteLaunchPoint(const fs::path& dir, uint16_t pid, const std::string& provider) {
  WriteFile(dir / "launchpoint.json",
            R"({"pid":)" + std::to_string(pid) + R"(,"provider":")" + provider + R"(","launch":"x.exe"})");
}

// Shared setup for discovery tests. env_ keeps a plain pointer to http_ and lambdas that capture
// the fixture, so it must not be used after the fixture is gone. SetUp only names the Games and
// Desktop folders; a test that needs them has to create them.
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
  // An expect_pid of 0 accepts any pid. The value matters only for launch points: 9 against a
  // descriptor with pid 5 is ignored, while 13 against a launch point with pid 12 is an error. The
  // field error is compared only when state is 0, and current is the build id found in the folder.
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
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In the games folder, where a descriptor is taken at its word.
    const fs::path dir = home_.path() / "Games" / std::to_string(++n);
    // The "empty folder" case writes nothing, so without this line it would test a missing folder
    // instead of one without a game.
    fs::create_directories(dir);
    c.make(dir);
    auto [info, err] = examineDir(dir.string(), c.expect_pid, env_);
    if (c.state == 0) {
      EXPECT_EQ(err.Text(), c.error);
      continue;
    }
    ASSERT_FALSE(err) << err.Text();
    // Comparing the whole State also requires its other three fields to be zero.
    EXPECT_EQ(info.State, (State{c.state, 0, 0, 0}));
    EXPECT_EQ(info.Location, dir.string());
    EXPECT_EQ(info.CurrentId, c.current);
    // Adoption writes the service's descriptor into the folder with the build id blanked, while
    // the returned info keeps b9. Were b9 saved as well, the next look would find it equal to the
    // service's id and report the game as installed, though none of its files had been checked.
    if (c.state == kStateNeedsCheck) {
      EXPECT_EQ(info.Pid, 12);
      EXPECT_EQ(info.Distributive.install.id, "b9");  // the service's, intact
      auto [saved, serr] = LoadDistributionConfig((dir / kInfoFileName).string());
      ASSERT_FALSE(serr);
      EXPECT_EQ(saved.install.id, "");
      EXPECT_EQ(saved.install.directory, "G");
      // Adopted: the next look finds an incomplete game.
      EXPECT_EQ(examineDir(dir.string(), 0, env_).value.State.state, kStateIncomplete);
    }
  }
}

// A folder outside the games folder (a shortcut or a record may point at
// any folder) is installed only while its files are the build's; anything
// else needs a check, and nothing in the folder changes.
TEST_F(DiscoveryTest, OutsideTheGamesFolderOnlyIntactFilesMakeAnInstalledGame) {
  http_.Descriptor(5, "b1");
  const std::vector<pack::testing::FileSpec> build = {{"game.bin", std::string(5000, 'g')},
                                                      {"notes.txt", "game notes"}};
  // The changed notes.txt holds "mine!!!!!!", ten characters just like "game notes", so comparing
  // sizes alone would miss it; the contents have to be checked. In the last case the files are
  // intact but there is nothing to check them against, and that must not count as installed.
  struct Case {
    const char* name;
    bool serve_manifest;
    std::function<void(const fs::path&)> change;
    int state;
  } cases[] = {
      {"every file intact", true, [](auto&) {}, kStateInstalled},
      {"a file of the player under a listed name", true, [](auto& d) { WriteFile(d / "notes.txt", "mine!!!!!!"); },
       kStateNeedsCheck},
      {"a listed file missing", true, [](auto& d) { fs::remove(d / "game.bin"); }, kStateNeedsCheck},
      {"a listed file longer", true, [](auto& d) { WriteFile(d / "notes.txt", "game notes and more"); },
       kStateNeedsCheck},
      {"the manifest cannot be had", false, [](auto&) {}, kStateNeedsCheck},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteInfo(dir.path(), 5, "b1");
    // Built before change runs, so the manifest describes the intact build and the change is
    // measured against it.
    const std::string manifest = testing::ServedManifest(build, dir.path());
    http_.Serve(std::string(kBase) + "/5/b1/linux-amd64.meta", c.serve_manifest ? manifest : std::string());
    c.change(dir.path());
    // Taken after the change, so the comparison at the end shows that examining a folder neither
    // repairs nor overwrites the player's file.
    const std::string notes = ReadFile(dir.path() / "notes.txt");
    auto [info, err] = examineDir(dir.str(), 0, env_);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(info.State.state, c.state);
    EXPECT_EQ(info.CurrentId, "b1");
    EXPECT_EQ(ReadFile(dir.path() / "notes.txt"), notes);
  }
  // A record leading into the games folder through ".." or a link is
  // outside it all the same (a link to a folder is not even read).
  TempDir outside;
  // Build b1 is also the service's current one, so if either path below were taken as inside the
  // games folder, its descriptor would be believed and the game reported as installed.
  WriteInfo(outside.path(), 5, "b1");
  WriteFile(outside.path() / "notes.txt", "mine");
  fs::create_directories(home_.path() / "Games");
  fs::create_directory_symlink(outside.path(), home_.path() / "Games" / "Linked");
  const fs::path games = home_.path() / "Games";
  // The second path climbs out of Games and then out of home_, and reaches the outside folder when
  // both temporary folders share a parent. Its text begins with the games folder all the same, so
  // a plain prefix comparison would be fooled.
  for (const fs::path& via : {games / "Linked", games / ".." / ".." / outside.path().filename()}) {
    SCOPED_TRACE(via.string());
    auto [info, err] = examineDir(via.string(), 0, env_);
    EXPECT_TRUE(err || info.State.state == kStateNeedsCheck) << info.State.state;
  }
}

TEST_F(DiscoveryTest, SearchReportsEveryFolderOfTheFourSourcesThenDone) {
  // 40000 lies above 32767, so a pid squeezed into a signed 16-bit number would be lost here.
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
  // Both records lead to a folder with a real game, so only their names are wrong: "abc" is no
  // number and 70000 is above 65535.
  for (const char* name : {"abc", "70000"}) {
    auto [k, err] = platform::CreateRegistryKey(RegistryRoot::kCurrentUser, std::string(kGamesKeyPath) + "\\" + name);
    ASSERT_FALSE(err);
    ASSERT_FALSE(k.SetString("InstallLocation", reg.string()));
  }
  // The games folder: a launch point, an incomplete game, a link to elsewhere.
  WriteLaunchPoint(games / "Adopted", 12, "vostel");
  WriteInfo(games / "Half", 21, "");
  // Leads to the registered game. No entry named Linked is expected, so links in the games folder
  // are passed over.
  fs::create_directory_symlink(reg, games / "Linked");
  // The earlier program's registry.
  fs::path old = elsewhere.path() / "old game";
  WriteInfo(old, 21, "b2");
  {
    auto [k, err] = platform::CreateRegistryKey(RegistryRoot::kCurrentUser, kApGamesKeyPath);
    ASSERT_FALSE(err);
    // The value is a quoted program path with a blank after the closing quote, and the folder name
    // contains a blank too. The game folder is the program's parent, "old game". The next two
    // values give no result: "removed" leads to no game and "x" is not a pid.
    ASSERT_FALSE(k.SetString("21", "\"" + (old / "game.exe").string() + "\" "));
    ASSERT_FALSE(k.SetString("22", "removed"));
    ASSERT_FALSE(k.SetString("x", (old / "game.exe").string()));
  }
  // A desktop shortcut of another installer pointing into a game folder.
  fs::path linked = elsewhere.path() / "desk";
  WriteInfo(linked, 30, "b4");
  // Exec carries an argument after the program, which must be cut off before the folder is derived
  // from the path.
  WriteFile(desktop / "Game.desktop",
            "[Desktop Entry]\nType=Application\nName=Game\nExec=" + (linked / "game").string() + " -x\n");
  WriteFile(desktop / "notes.txt", "");

  std::stop_source stop;
  auto bus = event::NewBus(stop.get_token());
  SearchProbe probe(*bus);
  // Builds a new Discovery for each run, so whatever the second run knows about the folders comes
  // from the disk and the registry.
  auto run = [&] {
    Discovery discovery(env_);
    discovery.Search(bus->NewClient("game"));
    return probe.Collect([](const Info& info) { return fs::path(info.Location).filename().string(); });
  };
  // Outside the games folder: the registered game and the old one are
  // intact, the shortcut's folder holds something else under a listed name.
  http_.Serve(std::string(kBase) + "/40000/b1/linux-amd64.meta", testing::ServedManifest({{"r.bin", "r"}}, reg));
  http_.Serve(std::string(kBase) + "/21/b2/linux-amd64.meta", testing::ServedManifest({{"o.bin", "o"}}, old));
  // No folder is passed, so this yields only the manifest; d.bin is then written with other
  // contents, and the folder needs a check.
  http_.Serve(std::string(kBase) + "/30/b4/linux-amd64.meta", testing::ServedManifest({{"d.bin", "d"}}));
  WriteFile(linked / "d.bin", "not the game's");
  // Pid 21 appears twice, as Half and as old game: results go by folder, not by pid. Old game has
  // b2 where the service offers b3, hence a different state from registered. In the second run
  // only Adopted changes, because the first run saved a descriptor without a build id there.
  EXPECT_EQ(run(), (Found{{"registered", 6}, {"Adopted", 11}, {"Half", 3}, {"old game", 7}, {"desk", 11}}));
  EXPECT_EQ(run(), (Found{{"registered", 6}, {"Adopted", 3}, {"Half", 3}, {"old game", 7}, {"desk", 11}}));
  EXPECT_EQ(ReadFile(linked / "d.bin"), "not the game's");
}

TEST_F(DiscoveryTest, EmptySourcesPublishOnlyDone) {
  std::stop_source stop;
  auto bus = event::NewBus(stop.get_token());
  SearchProbe probe(*bus);
  // Neither the Games nor the Desktop folder has been created, so a missing source has to count as
  // an empty one and must not keep the search from finishing.
  RunSearch(bus->NewClient("game"), env_);
  EXPECT_EQ(probe.Collect([](const Info& info) { return info.Location; }), Found{});
}

TEST(GameRegistryTest, RecordKeepsLocationAndTimes) {
  platform::testing::ScopedRegistryHome registry;
  FakeClock clock;
  // Fails because pid 5 has no record yet; times can be stored only after RegisterGame.
  EXPECT_TRUE(SetGameStartTime(5, clock));  // no key is created
  EXPECT_FALSE(GetGameDownloadedAgo(5, clock).found);
  ASSERT_FALSE(RegisterGame(5, "/games/B"));
  ASSERT_FALSE(SetGameDownloadTime(5, clock));
  clock.Advance(std::chrono::seconds(90));
  DownloadedAgo ago = GetGameDownloadedAgo(5, clock);
  EXPECT_TRUE(ago.found);
  EXPECT_EQ(ago.seconds, 90);
  // The clock now stands 110 seconds before the download (90 - 200), and the negative age is
  // passed on without clamping, so callers must expect it.
  clock.Advance(std::chrono::seconds(-200));
  EXPECT_EQ(GetGameDownloadedAgo(5, clock).seconds, -110);

  // Once started, never reported, even after a newer download.
  ASSERT_FALSE(SetGameStartTime(5, clock));
  clock.Advance(std::chrono::seconds(500));
  ASSERT_FALSE(SetGameDownloadTime(5, clock));
  EXPECT_FALSE(GetGameDownloadedAgo(5, clock).found);

  // Unregistering another folder's copy leaves the record alone.
  // The folder the agent made for the game is its own, exactly that one.
  EXPECT_FALSE(IsGameCreatedFolder(5, "/games/B"));
  ASSERT_FALSE(SetGameCreatedFolder(5, "/games/B"));
  // These spellings name the same folder and must match, while its parent, a sibling, a subfolder
  // and the empty path below must not.
  for (const char* same : {"/games/B", "/games/B/", "/games/./B", "/games//B"}) {
    EXPECT_TRUE(IsGameCreatedFolder(5, same)) << same;
  }
  for (const char* other : {"/games/C", "/games", "/games/B/C", ""}) {
    EXPECT_FALSE(IsGameCreatedFolder(5, other)) << other;
  }
  EXPECT_FALSE(IsGameCreatedFolder(6, "/games/B"));
  // Success with nothing done: pid 5 is recorded at /games/B, not /games/A, and pid 6 has no
  // record at all.
  EXPECT_FALSE(UnRegisterGame(5, "/games/A"));
  EXPECT_FALSE(UnRegisterGame(6, "/games/B"));
  EXPECT_TRUE(IsGameCreatedFolder(5, "/games/B"));
  // Opened before the removal and kept, so the same key can be asked afterwards which values are
  // gone.
  auto [key, err] = platform::OpenRegistryKey(RegistryRoot::kCurrentUser, GameKeyPath(5));
  ASSERT_FALSE(err);
  EXPECT_EQ(key.GetString("InstallLocation").value, "/games/B");
  EXPECT_FALSE(UnRegisterGame(5, "/games/B"));
  EXPECT_FALSE(IsGameCreatedFolder(5, "/games/B"));
  // A StartTime left behind would matter: as shown above, it keeps GetGameDownloadedAgo from
  // reporting any later download of the same pid.
  for (const char* name : {"InstallLocation", "DownloadTime", "StartTime", "CreatedFolder"}) {
    EXPECT_TRUE(key.GetValueType(name).err.Is<platform::RegistryNotFound>()) << name;
  }
  EXPECT_FALSE(platform::OpenRegistryKey(RegistryRoot::kCurrentUser, GameKeyPath(5)).err);  // the key stays
}

}  // namespace
}  // namespace nubrix::game
