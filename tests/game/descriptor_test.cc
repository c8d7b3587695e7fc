/*
 * Checks that a descriptor survives a round trip through disk, is replaced whole when saved again,
 * is refused when malformed and is taken from a server only on success, and that ConfigClean
 * deletes just the files it is meant to. The save tests write into a TempDir and read back both
 * the parsed value and the raw text, so the file format is pinned as well as the data. Downloads
 * go through FakeHttp instead of the network. No state passes from one test to the next.
 */
#include "game/descriptor/descriptor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../net/log_capture.h"
#include "../pack/content_fake_http.h"
#include "../pack/content_test_package.h"

namespace nubrix::game {
namespace {

namespace fs = std::filesystem;
using pack::testing::FakeHttp;
using pack::testing::Fault;
using pack::testing::ReadFile;
using pack::testing::TempDir;
using pack::testing::WriteFile;

TEST(DescriptorTest, SavedDescriptorLoadsBackEqualWithAbsentListsKept) {
  DistributiveConfig c;
  c.pid = 42;
  // Given with ru_RU first on purpose: std::map orders by key, so en_US comes first in the file,
  // and the prefix check below relies on that.
  c.titles = std::map<std::string, std::string>{{"ru_RU", "Игра"}, {"en_US", "Game"}};
  LaunchConfig l;
  l.label = "main";
  l.locales = std::vector<std::string>{"*"};
  l.main.path = "bin/game.exe";
  l.main.arguments = std::vector<std::string>{"-lang", "{LC}"};
  l.setup_copy = "init";
  c.launch = std::vector<LaunchConfig>{l};
  c.install = {"b7", "My Game"};
  TempDir dir;
  std::string path = (dir.path() / kInfoFileName).string();
  ASSERT_FALSE(c.Save(path));
  auto [back, err] = LoadDistributionConfig(path);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(back, c);
  std::string text = ReadFile(path);
  EXPECT_EQ(text.find("{\"pid\":42,\"titles\":{\"en_US\":\"Game\",\"ru_RU\""), 0u) << text;
  // Neither regions nor track was set. The absent list is written as null and track as an object
  // with empty strings, so neither key is dropped.
  EXPECT_NE(text.find("\"regions\":null"), std::string::npos);
  EXPECT_NE(text.find("\"track\":{\"method\":\"\",\"path\":\"\"}"), std::string::npos);

  DistributiveConfig bare;
  ASSERT_FALSE(bare.Save(path));
  // Compares the whole text, so key order and the zero pid are part of the format too.
  EXPECT_EQ(ReadFile(path), R"({"pid":0,"titles":null,"launch":null,"install":{"id":"","directory":""}})");
}

// Discovery reads descriptors on a task of its own while the manager
// rewrites them, and the agent may be killed in the middle of a write: a
// reader must find the old file or the new one, whole.
TEST(DescriptorTest, RewriteReplacesTheFileWhole) {
  TempDir dir;
  const std::string path = (dir.path() / kInfoFileName).string();
  DistributiveConfig first, second;
  first.pid = second.pid = 42;
  first.install = {"b1", "Game"};
  second.install = {"", "Game"};
  // With 5000 characters the second file is far longer than the first, which makes the two easy to
  // tell apart.
  second.titles = std::map<std::string, std::string>{{"en_US", std::string(5000, 'x')}};
  ASSERT_FALSE(first.Save(path));
  std::ifstream reader(path, std::ios::binary);  // opened before the rewrite
  ASSERT_FALSE(second.Save(path));
  // Read only now, after the rewrite. Putting a new file under the name leaves the already open
  // one intact, so first comes back; truncating and rewriting the same file would give this reader
  // the second descriptor or a piece of it.
  std::string seen((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
  auto [old, oerr] = ParseDistributionConfig(seen);
  ASSERT_FALSE(oerr) << oerr.Text();
  EXPECT_EQ(old, first);
  auto [now, nerr] = LoadDistributionConfig(path);
  ASSERT_FALSE(nerr) << nerr.Text();
  EXPECT_EQ(now, second);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "temporary left";
}

TEST(DescriptorTest, BadInputsAreErrors) {
  // 70000 and -1 do not fit in 16 unsigned bits, and "5" is a string where a number belongs. All
  // of them must fail instead of being wrapped or converted.
  const char* bad[] = {"", "{", R"({"pid":70000})", R"({"pid":-1})", R"({"pid":"5"})"};
  for (const char* text : bad) EXPECT_TRUE(ParseDistributionConfig(text).err) << text;
  // Unknown keys and text after the closing brace are tolerated, so a descriptor that gains fields
  // still loads.
  auto [ok, err] = ParseDistributionConfig(R"({"pid":5,"future":1,"install":{"id":"x"}} trailing)");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(ok.pid, 5);
  EXPECT_EQ(ok.install.id, "x");
  EXPECT_TRUE(LoadDistributionConfig("/nonexistent/nbrx-info.json").err);
}

TEST(DescriptorTest, DownloadAcceptsOnlyStatus200) {
  FakeHttp http;
  http.Serve("https://d/5/pr/linux-amd64.json", R"({"pid":5,"install":{"id":"b2"}})");
  auto [c, err] = DownloadDistributionConfig(http, "https://d/5/pr/linux-amd64.json");
  ASSERT_FALSE(err);
  EXPECT_EQ(c.install.id, "b2");
  EXPECT_EQ(DownloadDistributionConfig(http, "https://d/missing").err.Text(), "not found");
  // The URL that has just worked now answers 500. The error text is the same as for a URL without
  // a descriptor, so callers cannot tell the two apart by it.
  http.SetFaults([](int) { return Fault::kStatus500; });
  EXPECT_EQ(DownloadDistributionConfig(http, "https://d/5/pr/linux-amd64.json").err.Text(), "not found");
}

TEST(ConfigCleanTest, RemovesBothConfigurationFiles) {
  TempDir dir;
  WriteFile(dir.path() / "nbrx-cfg" / "config.json", "{}");
  WriteFile(dir.path() / "nbrx-cfg" / "cfg.json", "{}");
  // Lies deeper in the same nbrx-cfg folder and must survive: the cleanup removes two named files,
  // not the tree.
  WriteFile(dir.path() / "nbrx-cfg" / "setup" / "setup.json", "{}");
  ConfigClean(dir.str());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nbrx-cfg" / "config.json"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nbrx-cfg" / "cfg.json"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "nbrx-cfg" / "setup" / "setup.json"));

  // Nothing there to remove is no failure; one that really fails is.
  net::testing::LogCapture log;
  ConfigClean(dir.str());
  ConfigClean((dir.path() / "no-such-game").string());
  // A regular file stands where the folder should be, so removal fails for a reason other than
  // absence. That is the one case here that must be logged, and once, though two file names are
  // cleaned.
  WriteFile(dir.path() / "blocked" / "nbrx-cfg", "a file where the folder belongs");
  ConfigClean((dir.path() / "blocked").string());
  std::vector<std::string> errors;
  for (const std::string& line : log.Lines()) {
    if (line.starts_with("[ERROR] ")) errors.push_back(line);
  }
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(log.Lines());
  EXPECT_TRUE(errors[0].starts_with("[ERROR] Fail remove config: ")) << errors[0];
}

}  // namespace
}  // namespace nubrix::game
