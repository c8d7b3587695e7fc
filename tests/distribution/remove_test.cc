#include <gtest/gtest.h>

#include <filesystem>

#include "game/descriptor.h"
#include "harness.h"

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
  EXPECT_FALSE(fs::exists(loc / "a"));
  // nbrx-cfg is not in the manifest, so the (emptied) folder and hence the
  // install folder stay.
  EXPECT_FALSE(fs::exists(loc / "nbrx-cfg" / "config.json"));
  EXPECT_FALSE(fs::exists(loc / game::kInfoFileName));
  EXPECT_FALSE(fs::exists(loc / "top.dat"));
  // The clock never moved: no status was sent.
  EXPECT_EQ(h.status()->size(), 0u);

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

}  // namespace
}  // namespace nubrix::distribution
