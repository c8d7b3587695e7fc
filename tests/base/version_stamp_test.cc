#include "base/version_stamp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace nubrix::build_info {
namespace {

TEST(VersionStamp, VersionsCompareNumberByNumber) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"5.2.3", "5.2.3", 0}, {"5.2.2", "5.2.3", -1}, {"5.2.10", "5.2.9", 1}, {"5.2", "5.2.0", 0},
      {"6", "5.99.99", 1},   {"5.2.3.1", "5.2.3", 1}, {"0.0.1", "0.1", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
  for (const char* bad : {"", "5.", ".5", "5..2", "5.2.x", "v5", "1.2.3.4.5", "1234567890", "5.2 "}) {
    EXPECT_FALSE(ValidVersion(bad)) << bad;
    EXPECT_EQ(CompareVersions(bad, "5.2.3"), std::nullopt) << bad;
  }
}

TEST(VersionStamp, StampsAreFoundWhereverTheyLie) {
  constexpr auto kStamp = MakeVersionStamp();
  EXPECT_EQ(std::string(kStamp.data()), "@(#)nubrix-agent " + std::string(kVersion));
  std::string bytes = std::string("\x7f" "ELF junk", 9) + std::string(kStamp.data(), kStamp.size()) +
                      std::string("@(#)nubrix-agent \0", 18) + "@(#)nubrix-agent 9.x\n@(#)nubrix-agent 6.0\n";
  EXPECT_EQ(FindVersionStamps(bytes), (std::vector<std::string>{std::string(kVersion), "6.0"}));
  EXPECT_TRUE(FindVersionStamps("@(#)nubrix-agent 5.2.3").empty()) << "a stamp without its end";
}

// Files are read in pieces of 1 MiB: a stamp across two pieces still counts.
TEST(VersionStamp, ReadFromAFileInPieces) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("nbx-stamp-" + std::to_string(std::random_device{}()))).string();
  auto write = [&](const std::string& data) { std::ofstream(path, std::ios::binary | std::ios::trunc) << data; };
  const std::string stamp = "@(#)nubrix-agent 7.1.2";
  for (size_t at : {size_t{0}, (size_t{1} << 20) - 10, (size_t{1} << 20) + 3, size_t{3} << 20}) {
    std::string data(size_t{4} << 20, 'x');
    data.replace(at, stamp.size() + 1, stamp + '\0');
    write(data);
    auto [v, err] = ReadVersionStamp(path, int64_t{64} << 20);
    EXPECT_FALSE(err) << at << ": " << err.Text();
    EXPECT_EQ(v, "7.1.2") << at;
  }
  std::string two(size_t{2} << 20, 'x');
  two.replace(10, stamp.size() + 1, stamp + '\0');
  two.replace((size_t{3} << 19), 24, std::string("@(#)nubrix-agent 7.1.1\0", 23) + "x");
  write(two);
  EXPECT_EQ(ReadVersionStamp(path, int64_t{64} << 20).err.Text(), "two version stamps (7.1.2, 7.1.1)");
  write(std::string(1000, 'x'));
  EXPECT_EQ(ReadVersionStamp(path, 1 << 20).err.Text(), "no version stamp");
  write(std::string(2000, 'x') + stamp + '\0');
  EXPECT_EQ(ReadVersionStamp(path, 1000).err.Text(), "too large");
  std::filesystem::remove(path);
  EXPECT_TRUE(ReadVersionStamp(path, 1000).err);
}

TEST(VersionStamp, TheSignedTextNamesTheVersionAndTheDigest) {
  EXPECT_EQ(UpdateSignedText("5.2.4", "ABCDEF"), "nubrix-agent update\nversion 5.2.4\nsha256 abcdef\n");
}

}  // namespace
}  // namespace nubrix::build_info
