#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "content_test_package.h"
#include "pack/chunk_seed.h"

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

TEST(ChunkSeedTest, CopiesFromTheFrontWhileEachPlaceStillHoldsItsChunk) {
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
    uint64_t copied;                                     // bytes in place afterwards
  };
  const Case cases[] = {
      {"the first two chunks are found, the third is not", nullptr, &eb, 2 * kChunk},
      {"the source's second chunk changed since", [&](const fs::path& d) {
         std::string changed = a;
         changed[kChunk + 7] ^= 1;
         WriteFile(d / "src/a.bin", changed);
       }, &eb, kChunk},
      {"a link planted in the source's place", [&](const fs::path& d) {
         WriteFile(d / "elsewhere", a);
         fs::remove(d / "src/a.bin");
         fs::create_symlink(d / "elsewhere", d / "src/a.bin");
       }, &eb, 0},
      // Its chunks are known only at the places being rewritten.
      {"a file is never filled from its own part being rewritten", nullptr, &ea, 0},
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
    EXPECT_EQ(m.dstOffset, c.copied);
    EXPECT_EQ(m.chunks.size(), c.want->Chunks.size() - c.copied / kChunk);
    EXPECT_EQ(progress.written.load(), c.copied);
    if (c.want == &eb) {
      // Nothing of a chunk that did not check out is left behind it.
      EXPECT_EQ(fs::exists(dir.path() / "b.bin") ? ReadFile(dir.path() / "b.bin") : "", b.substr(0, c.copied));
    } else {
      EXPECT_EQ(ReadFile(dir.path() / "src/a.bin"), a);
    }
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
