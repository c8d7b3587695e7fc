#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "game/descriptor/descriptor.h"
#include "harness.h"
#include "../net/log_capture.h"

namespace nubrix::distribution {
namespace {

using pack::testing::BuildPackage;
using pack::testing::FileSpec;
using pack::testing::Package;
using pack::testing::ReadFile;
using pack::testing::TempDir;
using pack::testing::WriteFile;
using testing::Harness;
using testing::ServeBuild;
namespace fs = std::filesystem;

void Install(const fs::path& loc, uint16_t pid, const std::string& id, const std::vector<FileSpec>& files) {
  for (auto& f : files) WriteFile(loc / f.path, f.data);
  game::DistributiveConfig d;
  d.pid = pid;
  d.install.id = id;
  fs::create_directories(loc);
  ASSERT_FALSE(d.Save((loc / game::kInfoFileName).string()));
  WriteFile(loc / "nbrx-cfg" / "config.json", "{}");
  WriteFile(loc / "nbrx-cfg" / "cfg.json", "{}");
}

Subject Removal(uint16_t pid, const fs::path& loc) {
  Subject s;
  s.Action = ActionRemove;
  s.Pid = pid;
  s.Location = loc.string();
  return s;
}

TEST(RemoveWorkerTest, RemovesListedFilesFoldersAndTheInstallFolderButNothingElse) {
  std::vector<FileSpec> files = {{"a/b/c.dat", "ccc"}, {"a/d.dat", "ddd"}, {"top.dat", "t"}};
  Package pkg = BuildPackage(files, 4096);
  auto clock = std::make_shared<FakeClock>();
  Harness h(clock);
  ServeBuild(h.http, 3, "b1", pkg.meta, pkg.contents);
  TempDir dir;
  auto loc = dir.path() / "game";
  Install(loc, 3, "b1", files);
  h.Request(Removal(3, loc));
  ASSERT_TRUE(h.NextDone());
  // nbrx-cfg is the agent's own folder: emptied, it goes, and so the
  // install folder.
  EXPECT_FALSE(fs::exists(loc));
  // The clock never moved: no status was sent.
  EXPECT_EQ(h.status().size(), 0u);

  // A player's own file in the folder keeps it (and itself) alive.
  Install(loc, 3, "b1", files);
  fs::remove_all(loc / "nbrx-cfg");
  WriteFile(loc / "a" / "savegame.sav", "mine");
  h.Request(Removal(3, loc));
  ASSERT_TRUE(h.NextDone());
  EXPECT_EQ(ReadFile(loc / "a" / "savegame.sav"), "mine");
  EXPECT_FALSE(fs::exists(loc / "a" / "b"));

  // With nothing else left, the install folder goes too.
  fs::remove(loc / "a" / "savegame.sav");
  Install(loc, 3, "b1", files);
  fs::remove_all(loc / "nbrx-cfg");
  h.Request(Removal(3, loc));
  ASSERT_TRUE(h.NextDone());
  EXPECT_FALSE(fs::exists(loc));
}

TEST(RemoveWorkerTest, NeverFollowsALinkOutOfTheInstallFolder) {
  std::vector<FileSpec> files = {{"link/victim.txt", "v"}, {"own.txt", "o"}};
  Package pkg = BuildPackage(files, 4096);
  Harness h;
  ServeBuild(h.http, 4, "b1", pkg.meta, pkg.contents);
  TempDir dir;
  auto loc = dir.path() / "game";
  auto outside = dir.path() / "outside";
  WriteFile(outside / "victim.txt", "precious");
  Install(loc, 4, "b1", {{"own.txt", "o"}});
  fs::create_directory_symlink(outside, loc / "link");
  h.Request(Removal(4, loc));
  ASSERT_TRUE(h.NextDone());
  EXPECT_EQ(ReadFile(outside / "victim.txt"), "precious");
  EXPECT_FALSE(fs::exists(loc / "own.txt"));
}

// Links planted in a game folder the agent made before its removal: the
// removal deletes names inside the folder only, never what a link points
// to.
TEST(RemoveWorkerTest, AttacksThroughLinksChangeNothingOutsideTheFolder) {
  std::vector<FileSpec> files = {{"a/b/c.dat", "c"}, {"own.txt", "o"}};
  Package pkg = BuildPackage(files, 4096);
  struct Case {
    const char* name;
    std::function<void(const fs::path& loc, const fs::path& outside)> plant;
    bool fails;  // the task ends with an error and removes nothing
  } cases[] = {
      {"nbrx-cfg is a link to a folder outside",
       [](auto& loc, auto& out) {
         fs::remove_all(loc / "nbrx-cfg");
         fs::create_directory_symlink(out, loc / "nbrx-cfg");
       },
       false},
      {"a listed file is a link to a file outside",
       [](auto& loc, auto& out) {
         fs::remove(loc / "own.txt");
         fs::create_symlink(out / "config.json", loc / "own.txt");
       },
       false},
      {"a listed folder is a link to a folder outside",
       [](auto& loc, auto& out) {
         fs::remove_all(loc / "a" / "b");
         fs::create_directory_symlink(out, loc / "a" / "b");
       },
       false},
      {"the descriptor is a link to a descriptor outside",
       [](auto& loc, auto& out) {
         fs::rename(loc / game::kInfoFileName, out / "info.json");
         fs::create_symlink(out / "info.json", loc / game::kInfoFileName);
       },
       true},
      {"the install folder itself is a link", [](auto&, auto&) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(SystemClockPtr(), [](uint16_t, const std::string&) { return true; });
    ServeBuild(h.http, 4, "b1", pkg.meta, pkg.contents);
    TempDir dir;
    auto real = dir.path() / "game";
    auto outside = dir.path() / "outside";
    Install(real, 4, "b1", files);
    WriteFile(outside / "config.json", "outside config");
    WriteFile(outside / "cfg.json", "outside cfg");
    WriteFile(outside / "c.dat", "outside c");
    c.plant(real, outside);
    auto loc = real;
    if (std::string(c.name) == "the install folder itself is a link") {
      loc = dir.path() / "linked";
      fs::create_directory_symlink(real, loc);
    }
    h.Request(Removal(4, loc));
    if (c.fails) {
      ASSERT_TRUE(h.NextFail());
      EXPECT_TRUE(fs::exists(real / "own.txt"));
    } else {
      ASSERT_TRUE(h.NextDone());
      EXPECT_FALSE(fs::exists(fs::symlink_status(real / "own.txt")));
    }
    EXPECT_EQ(ReadFile(outside / "config.json"), "outside config");
    EXPECT_EQ(ReadFile(outside / "cfg.json"), "outside cfg");
    EXPECT_EQ(ReadFile(outside / "c.dat"), "outside c");
  }
}

// In a folder the agent did not make for the game (found by discovery, or
// chosen by the player) only the files that are still the build's are
// deleted; a player's file under a listed name, a link or a hard link stays,
// with a log line. In the agent's own folder every listed name goes.
TEST(RemoveWorkerTest, OutsideItsOwnFolderOnlyTheBuildsFilesAreDeleted) {
  std::vector<FileSpec> files = {
      {"notes.txt", "game notes"}, {"data/game.bin", std::string(9000, 'g')}, {"linked.txt", "l"}, {"hard.txt", "h"}};
  Package pkg = BuildPackage(files, 4096);
  for (bool own : {false, true}) {
    SCOPED_TRACE(own ? "the agent's folder" : "a folder found elsewhere");
    net::testing::LogCapture log;
    Harness h(SystemClockPtr(), [own](uint16_t pid, const std::string&) { return own && pid == 5; });
    ServeBuild(h.http, 5, "b1", pkg.meta, pkg.contents);
    TempDir dir;
    auto loc = dir.path() / "Documents";
    Install(loc, 5, "b1", files);
    WriteFile(loc / "notes.txt", "the player's own notes");
    WriteFile(dir.path() / "elsewhere.txt", "l");
    fs::remove(loc / "linked.txt");
    fs::create_symlink(dir.path() / "elsewhere.txt", loc / "linked.txt");
    WriteFile(dir.path() / "twin.txt", "h");
    fs::remove(loc / "hard.txt");
    fs::create_hard_link(dir.path() / "twin.txt", loc / "hard.txt");
    h.Request(Removal(5, loc));
    ASSERT_TRUE(h.NextDone());
    EXPECT_FALSE(fs::exists(loc / "data")) << "the build's own file and its folder go";
    EXPECT_FALSE(fs::exists(loc / game::kInfoFileName));
    EXPECT_EQ(ReadFile(dir.path() / "elsewhere.txt"), "l");
    EXPECT_EQ(ReadFile(dir.path() / "twin.txt"), "h");
    if (own) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(loc / "notes.txt")));
      EXPECT_FALSE(fs::exists(fs::symlink_status(loc / "linked.txt")));
      EXPECT_FALSE(fs::exists(fs::symlink_status(loc / "hard.txt")));
    } else {
      EXPECT_EQ(ReadFile(loc / "notes.txt"), "the player's own notes");
      EXPECT_TRUE(fs::is_symlink(loc / "linked.txt"));
      EXPECT_EQ(ReadFile(loc / "hard.txt"), "h");
      EXPECT_TRUE(log.Contains("[INFO] Keep " + (loc / "notes.txt").string() + ", not the game's file: size differs"))
          << ::testing::PrintToString(log.Lines());
    }
  }
}

// The removal's network calls give way to the task's cancellation: a
// stalled manifest fetch does not keep the task (or shutdown) waiting.
TEST(RemoveWorkerTest, ACancelledRemovalStopsWaitingForAStalledServer) {
  std::vector<FileSpec> files = {{"f.dat", "f"}};
  Package pkg = BuildPackage(files, 4096);
  Harness h;
  ServeBuild(h.http, 5, "b1", pkg.meta, pkg.contents);
  h.http.SetFaults([](int) { return pack::testing::Fault::kStall; });
  TempDir dir;
  Install(dir.path(), 5, "b1", files);
  h.Request(Removal(5, dir.path()));
  for (int i = 0; i < 3000 && h.http.Requests() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(h.http.Requests(), 1);
  auto asked = std::chrono::steady_clock::now();
  h.Cancel(5);
  auto fail = h.NextFail(std::chrono::seconds(10));
  ASSERT_TRUE(fail);
  ::testing::Test::RecordProperty(
      "cancel_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - asked).count()));
  EXPECT_TRUE(fail->Error.Is<CancelError>()) << fail->Error.Text();
  EXPECT_TRUE(fs::exists(dir.path() / "f.dat"));  // nothing was removed
}

// The configuration clean-up of a check removes the two files in the
// game's own nbrx-cfg, never through a link.
TEST(ConfigCleanTest, NeverFollowsALink) {
  TempDir dir;
  auto loc = dir.path() / "game";
  auto outside = dir.path() / "outside";
  WriteFile(outside / "config.json", "keep");
  WriteFile(outside / "cfg.json", "keep");
  fs::create_directories(loc);
  fs::create_directory_symlink(outside, loc / "nbrx-cfg");
  game::ConfigClean(loc.string());
  EXPECT_EQ(ReadFile(outside / "config.json"), "keep");
  EXPECT_EQ(ReadFile(outside / "cfg.json"), "keep");
  fs::remove(loc / "nbrx-cfg");
  WriteFile(loc / "nbrx-cfg" / "config.json", "{}");
  WriteFile(loc / "nbrx-cfg" / "cfg.json", "{}");
  game::ConfigClean(loc.string());
  EXPECT_FALSE(fs::exists(loc / "nbrx-cfg" / "config.json"));
  EXPECT_FALSE(fs::exists(loc / "nbrx-cfg" / "cfg.json"));
}

TEST(RemoveWorkerTest, FailsWithoutRemovingWhenTheFolderBelongsToAnotherGame) {
  std::vector<FileSpec> files = {{"f.dat", "f"}};
  Package pkg = BuildPackage(files, 4096);
  Harness h;
  ServeBuild(h.http, 8, "b1", pkg.meta, pkg.contents);
  TempDir dir;
  Install(dir.path(), 8, "b1", files);
  h.Request(Removal(6, dir.path()));
  auto fail = h.NextFail();
  ASSERT_TRUE(fail);
  EXPECT_EQ(fail->Error.Text(), "pid not match");
  EXPECT_TRUE(fs::exists(dir.path() / "f.dat"));
  EXPECT_TRUE(fs::exists(dir.path() / game::kInfoFileName));
}

TEST(RemoveWorkerTest, UsesTheBranchDescriptorWhenNoBuildIsRecorded) {
  std::vector<FileSpec> files = {{"x/f.dat", "f"}};
  Package pkg = BuildPackage(files, 4096);
  auto clock = std::make_shared<FakeClock>();
  Harness h(clock);
  ServeBuild(h.http, 2, "b9", pkg.meta, pkg.contents);
  h.http.Serve(std::string(testing::kBase) + "/2/pr/linux-amd64.json?r=" + std::to_string(clock->UnixSeconds()),
               R"({"pid":2,"install":{"id":"b9"}})");
  TempDir dir;
  auto loc = dir.path() / "g";
  Install(loc, 2, "", files);
  fs::remove_all(loc / "nbrx-cfg");
  h.Request(Removal(2, loc));
  ASSERT_TRUE(h.NextDone());
  EXPECT_FALSE(fs::exists(loc));
}

// After a kill in the middle of an update from b1 to b2: a patch's
// temporary file, the recovery's staging folder, a replaced descriptor's
// temporary file and the files b2's step had added. The remove takes them
// all, but not the player's file beside them nor a file of b2's name that
// the player has changed.
TEST(RemoveWorkerTest, TakesTheLeftoversOfAKilledUpdateButNotThePlayersFiles) {
  std::vector<FileSpec> b1 = {{"a/d.dat", "ddd"}, {"top.dat", "t"}};
  std::vector<FileSpec> b2 = {{"a/d.dat", "DDD"}, {"top.dat", "t"}, {"added/new.dat", "new"},
                              {"added/deep/more.dat", "more"}, {"changed.dat", "as built"}};
  Package p1 = BuildPackage(b1, 4096), p2 = BuildPackage(b2, 4096);
  auto clock = std::make_shared<FakeClock>();
  Harness h(clock);
  ServeBuild(h.http, 4, "b1", p1.meta, p1.contents);
  ServeBuild(h.http, 4, "b2", p2.meta, p2.contents);
  h.http.Serve(std::string(testing::kBase) + "/4/pr/linux-amd64.json?r=" + std::to_string(clock->UnixSeconds()),
               R"({"pid":4,"install":{"id":"b2"}})");
  TempDir dir;
  auto loc = dir.path() / "game";
  Install(loc, 4, "b1", b1);
  WriteFile(loc / "a" / "d.dat.patched", "DD");
  WriteFile(loc / ".nbrx-recover.patched" / "a" / "d.dat", "half");
  WriteFile(loc / "nbrx-info.json.nbrx-new", "{");
  WriteFile(loc / "added" / "new.dat", "new");
  WriteFile(loc / "added" / "deep" / "more.dat", "more");
  WriteFile(loc / "changed.dat", "the player's");
  WriteFile(loc / "added" / "notes.txt", "mine");
  h.Request(Removal(4, loc));
  ASSERT_TRUE(h.NextDone());
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(loc)) {
    if (!e.is_directory()) left.push_back(fs::relative(e.path(), loc).generic_string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"added/notes.txt", "changed.dat"}));
  EXPECT_FALSE(fs::exists(loc / "added" / "deep"));
  EXPECT_FALSE(fs::exists(loc / "a"));
}

}  // namespace
}  // namespace nubrix::distribution
