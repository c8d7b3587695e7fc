#include <gtest/gtest.h>

#include <filesystem>

#include "distribution/leftovers.h"
#include "../pack/content_test_package.h"
#include "../pack/patch_test_step.h"

namespace nubrix::distribution {
namespace {

using pack::testing::BuildPackage;
using pack::testing::Files;
using pack::testing::ReadTree;
using pack::testing::TempDir;
using pack::testing::WriteTree;

TEST(LeftoversTest, OnlyFilesStillTheOldBuildsAndNotListedByTheNewOneGo) {
  const std::string x = pack::testing::RandomBytes(5000, 1);
  // The old build's files as installed, then what the user changed since.
  Files old_files = {{"gone/a.bin", x},          // renamed away: goes, and its folder
                     {"Data/Level.bin", "lv"},  // the new build lists it as data/level.bin
                     {"mine/save.dat", "old"},  // changed since: stays
                     {"shared/b.bin", "b"},     // goes; its folder keeps the new build's file
                     {"kept.bin", "k"}};        // in both builds
  Files new_files = {{"moved/a.bin", x}, {"data/level.bin", "lv"}, {"shared/c.bin", "c"}, {"kept.bin", "k"}};
  std::vector<pack::testing::FileSpec> old_specs, new_specs;
  for (const auto& [p, d] : old_files) old_specs.push_back({p, d});
  for (const auto& [p, d] : new_files) new_specs.push_back({p, d});
  const pack::Meta old_meta = BuildPackage(old_specs, 1024).meta, new_meta = BuildPackage(new_specs, 1024).meta;

  TempDir dir;
  WriteTree(dir.path(), old_files);
  WriteTree(dir.path(), new_files);
  pack::testing::WriteFile(dir.path() / "mine/save.dat", "new");
  auto [root, err] = platform::SafeDir::Open(dir.path().string());
  ASSERT_FALSE(err);
  EXPECT_EQ(RemoveFilesOfOtherBuild(root, old_meta.Entries, new_meta.Entries, {}), 2u);

  Files want = new_files;
  want["Data/Level.bin"] = "lv";
  want["mine/save.dat"] = "new";
  EXPECT_EQ(ReadTree(dir.path()), want);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "gone"));
}

}  // namespace
}  // namespace nubrix::distribution
