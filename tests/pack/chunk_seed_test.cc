#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "content_test_package.h"
#include "pack/content/chunk_seed.h"

namespace nubrix::pack {
namespace {

using testing::BuildPackage;
using testing::CountingProgress;
using testing::Package;
using testing::RandomBytes;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
namespace fs = std::filesystem;

constexpr uint32_t kChunk = 1000;

GroupingMessage WholeFile(const MetaEntry& e) {
  GroupingMessage m;
  m.chunks = std::span<const MetaChunk>(e.Chunks);
  m.dstFile = e.Path;
  m.src = &e;
  return m;
}

// What the download stage then does with the message: the fetched chunks
// written from its offset on, the file cut there unless its tail is kept.
void WriteAsFetched(const fs::path& file, const GroupingMessage& m, const std::string& want) {
  std::string have = fs::exists(file) ? ReadFile(file) : "";
  uint64_t end = m.dstOffset;
  for (const MetaChunk& c : m.chunks) end += c.SizeUncompressed;
  if (!m.keepTail) have.resize(m.dstOffset);
  if (have.size() < end) have.resize(end);
  have.replace(m.dstOffset, end - m.dstOffset, want.substr(m.dstOffset, end - m.dstOffset));
  WriteFile(file, have);
}

TEST(ChunkSeedTest, CopiesWhatStillChecksOutAndLeavesOneRunOfMissingChunksToFetch) {
  const std::string a = RandomBytes(4 * kChunk, 1);
  std::string b = a;
  b.replace(2 * kChunk, kChunk, RandomBytes(kChunk, 2));  // its third chunk is new
  Package pkg = BuildPackage({{"src/a.bin", a}, {"b.bin", b}}, kChunk);
  const MetaEntry& ea = pkg.meta.Entries[0];
  const MetaEntry& eb = pkg.meta.Entries[1];
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> after_indexing;  // what happens to the disk meanwhile
    const MetaEntry* want;                               // the file being filled
    uint64_t offset;                                     // where the fetch starts
    size_t fetched;                                      // chunks left to fetch
    bool keep_tail;
    uint64_t written, verified;
  };
  const Case cases[] = {
      // b.bin is made of a.bin's chunks 0, 1 and 3 and a new one.
      {"only the new chunk is fetched", nullptr, &eb, 2 * kChunk, 1, true, 3 * kChunk, 0},
      {"the source's second chunk changed since", [&](const fs::path& d) {
         std::string changed = a;
         changed[kChunk + 7] ^= 1;
         WriteFile(d / "src/a.bin", changed);
       }, &eb, kChunk, 2, true, 2 * kChunk, 0},
      {"a link planted in the source's place", [&](const fs::path& d) {
         WriteFile(d / "elsewhere", a);
         fs::remove(d / "src/a.bin");
         fs::create_symlink(d / "elsewhere", d / "src/a.bin");
       }, &eb, 0, 4, false, 0, 0},
      // Its first chunk is not taken from where it is about to be written;
      // the rest is in place.
      {"a file never fills itself from the part being written", nullptr, &ea, 0, 1, true, 0, 3 * kChunk},
      {"a chunk behind the gap whose place changed: fetched from the gap on", [&](const fs::path& d) {
         std::string changed = a;
         changed[3 * kChunk + 7] ^= 1;
         WriteFile(d / "src/a.bin", changed);
       }, &eb, 2 * kChunk, 2, false, 2 * kChunk, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.path() / "src/a.bin", a);
    ChunkSeed seed;
    seed.AddManifest(pkg.meta, [&](const MetaEntry& e) { return fs::exists(dir.path() / e.Path); });
    ASSERT_EQ(seed.places(), 4u);
    if (c.after_indexing) c.after_indexing(dir.path());
    auto [root, err] = SafeDir::Open(dir.path().string());
    ASSERT_FALSE(err);
    CountingProgress progress;
    GroupingMessage m = WholeFile(*c.want);
    ASSERT_FALSE(seed.Fill(root, m, &progress));
    EXPECT_EQ(m.dstOffset, c.offset);
    EXPECT_EQ(m.chunks.size(), c.fetched);
    EXPECT_EQ(m.keepTail, c.keep_tail);
    EXPECT_EQ(progress.written.load(), c.written);
    EXPECT_EQ(progress.verified.load(), c.verified);
    // With the rest fetched, the file is whole.
    const std::string& want = c.want == &eb ? b : a;
    WriteAsFetched(dir.path() / c.want->Path, m, want);
    EXPECT_TRUE(ReadFile(dir.path() / c.want->Path) == want);
  }
}

TEST(ChunkSeedTest, KeepsAtMostItsBoundAndCountsWhatItLeftOut) {
  Package pkg = BuildPackage({{"a", RandomBytes(5 * kChunk, 3)}, {"b", RandomBytes(kChunk, 4)}}, kChunk);
  ChunkSeed seed(3);
  seed.AddManifest(pkg.meta, [](const MetaEntry&) { return true; });
  EXPECT_EQ(seed.places(), 3u);
  EXPECT_EQ(seed.left_out(), 3u);
  EXPECT_TRUE(seed.Find(pkg.meta.Entries[0].Chunks[0].Hash));
  EXPECT_FALSE(seed.Find(pkg.meta.Entries[1].Chunks[0].Hash));
}

}  // namespace
}  // namespace nubrix::pack
