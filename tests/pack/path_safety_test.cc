/*
 * Checks how manifest paths are turned into places on disk and which names are refused. The first
 * test resolves paths against a real folder tree, since a symbolic link can only be noticed there.
 * The other two work on strings alone and pin the limits from both sides, with names that just
 * pass next to names that just fail.
 */
#include "platform/fs/path_safety.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace nubrix::pack {
namespace {

namespace fs = std::filesystem;

TEST(PathSafety, ResolvesInsideTheFolderOnly) {
  // The process id keeps parallel runs apart, and the remove_all below clears what an earlier run
  // with the same id left behind.
  fs::path root = fs::temp_directory_path() / ("pack-paths-" + std::to_string(::getpid()));
  fs::path outside = root / "outside";
  fs::remove_all(root);
  fs::create_directories(root / "game" / "data");
  fs::create_directories(outside);
  // The link's target lies beside "game" but still under root, so the final cleanup removes it
  // too.
  fs::create_directory_symlink(outside, root / "game" / "link");

  auto ok = ResolveInstallPath(root / "game", "data\\x.bin");
  ASSERT_TRUE(ok.ok()) << ok.err.Text();
  EXPECT_EQ(ok.value, root / "game" / "data" / "x.bin");
  // Neither "new" nor "dir" exists yet; missing folders are no reason to refuse a path.
  auto fresh = ResolveInstallPath(root / "game", "new/dir/y.bin");
  ASSERT_TRUE(fresh.ok()) << fresh.err.Text();
  EXPECT_EQ(fresh.value, root / "game" / "new" / "dir" / "y.bin");

  EXPECT_NE(ResolveInstallPath(root / "game", "link/x.bin").err.Text().find("symbolic link"), std::string::npos);
  EXPECT_NE(ResolveInstallPath(root / "game", "../outside/x").err.Text().find("dot element"), std::string::npos);
  fs::remove_all(root);
}

TEST(PathSafety, NamesNoFileSystemCouldHoldAreRefusedUpFront) {
  struct Case {
    std::string path;
    // The third path is 403 bytes long and passes, so 255 bounds each element, not the path. In
    // "a/ ./b" the space before the dot does not hide the dot element.
    const char* why;  // nullptr: accepted
  } cases[] = {
      {"data/" + std::string(255, 'n'), nullptr},
      {"data/" + std::string(256, 'n'), "element longer than 255 bytes"},
      {std::string(200, 'd') + "/" + std::string(200, 'd') + "/x", nullptr},
      {"../x", "dot element"},
      {"a/ ./b", "dot element"},
  };
  for (const Case& c : cases) {
    Error err = CheckEntryPath(c.path);
    if (!c.why) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      EXPECT_NE(err.Text().find(c.why), std::string::npos) << c.path.substr(0, 20) << ": " << err.Text();
    }
  }
  // Grows by 9 bytes at a time until it passes the limit. The short elements keep the element rule
  // out of play, and the final "x" avoids ending in a slash.
  std::string too_long;
  while (too_long.size() <= MaxEntryPathBytes()) too_long += "abcdefgh/";
  too_long += "x";
  EXPECT_NE(CheckEntryPath(too_long).Text().find("longer than"), std::string::npos);
}

// Letter case, an extension or a space before the extension do not free a device name, and a
// superscript one counts as a digit. Longer names such as "com10" and a bare "lpt" are ordinary.
TEST(PathSafety, WindowsRefusesDeviceNamesAndTrailingDotsOrSpaces) {
  struct Case {
    const char* name;
    bool refused;
  } cases[] = {
      {"CON", true},       {"nul", true},         {"aux.txt", true},      {"Com1", true},
      {"LPT9.log", true},  {"NUL .log", true},    {"com\u00b9", true},    {"CONIN$", true},
      {"a.txt.", true},    {"a.txt ", true},      {"console", false},     {"com10", false},
      {"auxiliary", false}, {"lpt", false},       {"nul_", false},        {"a.txt", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!WindowsNameProblem(c.name).empty(), c.refused) << c.name;
  }
}

}  // namespace
}  // namespace nubrix::pack
