#include "pack/path_safety.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace nubrix::pack {
namespace {

namespace fs = std::filesystem;

TEST(PathSafety, ResolvesInsideTheFolderOnly) {
  fs::path root = fs::temp_directory_path() / ("pack-paths-" + std::to_string(::getpid()));
  fs::path outside = root / "outside";
  fs::remove_all(root);
  fs::create_directories(root / "game" / "data");
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, root / "game" / "link");

  auto ok = ResolveInstallPath(root / "game", "data\\x.bin");
  ASSERT_TRUE(ok.ok()) << ok.err.Text();
  EXPECT_EQ(ok.value, root / "game" / "data" / "x.bin");
  auto fresh = ResolveInstallPath(root / "game", "new/dir/y.bin");
  ASSERT_TRUE(fresh.ok()) << fresh.err.Text();
  EXPECT_EQ(fresh.value, root / "game" / "new" / "dir" / "y.bin");

  EXPECT_NE(ResolveInstallPath(root / "game", "link/x.bin").err.Text().find("symbolic link"), std::string::npos);
  EXPECT_NE(ResolveInstallPath(root / "game", "../outside/x").err.Text().find("dot element"), std::string::npos);
  fs::remove_all(root);
}

}  // namespace
}  // namespace nubrix::pack
