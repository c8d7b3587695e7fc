/*
 * Checks that a manifest survives encoding, compressing and loading unchanged, and that damaged or
 * oversized input ends in an error. SampleMeta supplies the manifest that the round trips are
 * compared with. EncodeMeta gives the bare record stream, which Meta::Write or a test's own
 * compress lambda wraps in a Zstandard frame, so a test can damage either layer while the other
 * stays intact. Tests that write files work in a folder from TempDir and remove it at their end.
 */
#include "pack/format/manifest.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "meta_chunk_fixture.h"
#include "record_stream_builder.h"

namespace nubrix::pack {
namespace {

namespace fs = std::filesystem;

// Two files, one of them empty, one with two chunks; every field set.
Meta SampleMeta() {
  Meta m;
  m.Info.Id = "build-7";
  m.Info.Type = 2;
  m.Info.Time = -5;
  m.Info.SizeCompressed = 30;
  m.Info.CompressionAlgorithm = 1;
  m.Info.PacksCount = 1;
  m.Info.FileChunkSize = 1 << 20;
  // Registration also keeps the totals in Info, so the two calls give 2 files and 300 bytes.
  // Chunks and compressed sizes are not part of it and are filled in by hand below.
  m.RegisterFile("data\\big.pak", 300, 1700000000);
  m.RegisterFile("empty.txt", 0, 1);
  // The chunks add up to the file: 200 + 100 = 300 bytes, packed into 20 + 10 = 30. The second
  // starts at 20, where the first ends, and their hashes differ, so a mix-up of the two shows in a
  // comparison.
  m.Entries[0].Chunks = {Chunk(0, 200, 20, 1), Chunk(20, 100, 10, 2)};
  m.Entries[0].Chunks[1].PackNumber = 3;
  m.Entries[0].SizeCompressed = 30;
  return m;
}

fs::path TempDir() {
  // Process id and test name keep tests that run at the same time apart; remove_all clears what an
  // earlier process with the same id may have left.
  fs::path p = fs::temp_directory_path() / ("pack-manifest-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const fs::path& p, std::string_view data) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

TEST(Manifest, PathsSizesAndRegistration) {
  MetaEntry e;
  e.SetPath("a\\b\\c.dat");
  EXPECT_EQ(e.Path, "a/b/c.dat");
  EXPECT_EQ(e.GetPath(), "a\\b\\c.dat");

  Meta m = SampleMeta();
  EXPECT_EQ(m.Info.FilesCount, 2u);
  EXPECT_EQ(m.Info.SizeUncompressed, 300u);
  EXPECT_EQ(m.Entries[0].Path, "data/big.pak");
  const MetaEntry& big = m.Entries[0];
  // The size is what remains from the given chunk to the end: 20 + 10 = 30 from chunk 0, 10 from
  // chunk 1, and 0 for an index past the last one.
  EXPECT_EQ(big.GetCompressedSize(0), 30u);
  EXPECT_EQ(big.GetCompressedSize(1), 10u);
  EXPECT_EQ(big.GetCompressedSize(2), 0u);
  EXPECT_EQ(big.GetUncompressedSize(1), 100u);
  EXPECT_EQ(m.Entries[1].GetCompressedSize(0), 0u);
}

TEST(Manifest, EntriesSortByFirstChunkOffsetLargestFirst) {
  MetaEntries entries(4);
  entries[0].Path = "at0";
  entries[0].Chunks = {Chunk(0, 1, 1)};
  entries[1].Path = "at500";
  entries[1].Chunks = {Chunk(500, 1, 1)};
  entries[2].Path = "none";
  entries[3].Path = "at100";
  entries[3].Chunks = {Chunk(100, 1, 1)};
  SortMetaEntries(entries);
  EXPECT_EQ(entries[0].Path, "at500");
  EXPECT_EQ(entries[1].Path, "at100");
  // An entry without chunks sorts as if its offset were 0, so it ties with "at0" and either order
  // is accepted.
  EXPECT_TRUE((entries[2].Path == "at0" && entries[3].Path == "none") ||
              (entries[2].Path == "none" && entries[3].Path == "at0"));
}

TEST(Manifest, WriteThenLoadKeepsEveryField) {
  fs::path dir = TempDir();
  Meta m = SampleMeta();
  ASSERT_FALSE(m.Write((dir / "x.meta").string()));
  // A standard Zstandard frame around the record stream.
  std::string raw = ReadFile(dir / "x.meta");
  ASSERT_GE(raw.size(), 4u);
  EXPECT_EQ(raw.substr(0, 4), std::string("\x28\xb5\x2f\xfd"));  // frame magic
  EXPECT_EQ(fs::status(dir / "x.meta").permissions() & fs::perms::owner_write, fs::perms::owner_write);

  Meta back;
  // Loading has to replace the old content: if it appended to these three entries or kept the id,
  // the comparison with m would fail.
  back.Info.Id = "stale";
  back.Entries.resize(3);
  Error err = back.Load((dir / "x.meta").string());
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(back, m);
  EXPECT_TRUE(back.Entries[1].Chunks.empty());

  // The record stream must also round trip on its own, without the compressed frame around it.
  Result<std::string> plain = EncodeMeta(m);
  ASSERT_TRUE(plain.ok());
  Meta again;
  ASSERT_FALSE(DecodeMeta(plain.value, &again));
  EXPECT_EQ(again, m);
  fs::remove_all(dir);
}

TEST(Manifest, DamagedFilesFailToLoad) {
  fs::path dir = TempDir();
  Meta m = SampleMeta();
  ASSERT_FALSE(m.Write((dir / "good.meta").string()));
  const std::string good = ReadFile(dir / "good.meta");
  std::string plain = EncodeMeta(m).value;
  // Gives damaged record streams an intact frame, so that decompression succeeds and the error has
  // to come from the decoder behind it.
  auto compress = [](std::string_view data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
  };
  // Changes one byte in the middle and keeps the length, unlike the truncated case.
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x55;
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"not zstd", "hello, this is not a manifest"},
      {"truncated frame", good.substr(0, good.size() - 5)},
      {"corrupt frame", flipped},
      {"frame of a truncated record stream", compress(plain.substr(0, plain.size() - 3))},
      {"two values", compress(plain + plain)},
      {"record stream with trailing bytes", compress(plain + "xyz")},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "bad.meta", c.bytes);
    Meta back;
    EXPECT_TRUE(back.Load((dir / "bad.meta").string())) << c.name;
  }
  // A frame that asks for a 128 MiB window is refused before anything that
  // large is reserved.
  {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 27);
    std::string out(1 << 16, '\0');
    ZSTD_outBuffer ob{out.data(), out.size(), 0};
    ZSTD_inBuffer ib{plain.data(), plain.size(), 0};
    // Flushing before the end matters: if the first call were ZSTD_e_end, the library would take
    // this input as the whole content and shrink the window to fit it.
    ZSTD_compressStream2(cctx, &ob, &ib, ZSTD_e_flush);  // size unknown: the header keeps the window
    ZSTD_inBuffer none{nullptr, 0, 0};
    // The call returns how much is still to be flushed; 0 means that the frame is complete.
    while (ZSTD_compressStream2(cctx, &ob, &none, ZSTD_e_end) != 0) {
    }
    ZSTD_freeCCtx(cctx);
    out.resize(ob.pos);
    WriteFile(dir / "wide.meta", out);
    Meta back;
    Error err = back.Load((dir / "wide.meta").string());
    EXPECT_NE(err.Text().find("zstd: Frame requires too much memory"), std::string::npos) << err.Text();
  }
  Meta missing;
  EXPECT_TRUE(missing.Load((dir / "no-such.meta").string()));
  fs::remove_all(dir);
}

// A manifest from the network may not make the decoder hold more than its
// limits allow: each cap fails with its own error before the allocation.
TEST(Manifest, CapsFailBeforeTheAllocation) {
  using testing::Message;
  using testing::RecordDef;
  auto compress = [](std::string_view data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
  };
  // Builds a stream of n entries. The index in front keeps the paths distinct, and path_len sets
  // how many bytes each entry adds.
  auto with_entries = [](size_t n, size_t chunks_each, size_t path_len) {
    Meta m;
    for (size_t i = 0; i < n; ++i) {
      MetaEntry e;
      e.Path = std::to_string(i) + std::string(path_len, 'p');
      e.Chunks.resize(chunks_each);
      for (MetaChunk& c : e.Chunks) c.SizeUncompressed = 1;
      m.Entries.push_back(std::move(e));
    }
    return EncodeMeta(m).value;
  };
  // 300 definitions with ids from 65 up, each without fields, go past the limit of 256 by their
  // number alone.
  std::string many_types;
  for (int i = 0; i < 300; ++i) many_types += RecordDef(65 + i, "T" + std::to_string(i), {});
  std::vector<std::pair<std::string, int64_t>> fields(20000, {"f", 3});
  std::string huge_message;
  AppendUint(huge_message, (uint64_t{1} << 30) - 1);  // a length alone, nothing behind it

  // The chunk limit counts over the whole manifest: two entries of 3 chunks make 6, over the limit
  // of 5, although neither entry exceeds it alone.
  MetaLimits small;
  small.max_entries = 10;
  small.max_chunks = 5;
  // This is 65536 bytes. The last case has 100 paths of about 1000 bytes, roughly 100 KB, and also
  // exceeds max_entries; its expected text means that the byte limit has to strike first.
  small.max_decompressed = 64 << 10;
  struct Case {
    const char* name;
    std::string stream;  // uncompressed
    MetaLimits limits;
    const char* want;
  } cases[] = {
      {"entries", with_entries(11, 0, 1), small, "too many entries (at most 10)"},
      {"chunks over all entries", with_entries(2, 3, 1), small, "too many chunks (at most 5)"},
      {"type definitions", many_types, {}, "too many type definitions (at most 256)"},
      {"a long type name", RecordDef(65, std::string(2000, 'n'), {}), {}, "name of 2000 bytes in a type definition"},
      {"a long field name", RecordDef(65, "Meta", {{std::string(5000, 'f'), 3}}), {}, "name of 5000 bytes"},
      {"fields", RecordDef(65, "Meta", fields), {}, "too many fields in type definitions"},
      {"a message longer than the manifest may be", huge_message, {}, "message of 1073741823 bytes (at most 268435456)"},
      {"decompressed size", with_entries(100, 0, 1000), small, "65536"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Meta plain;
    // Each stream is decoded bare and then from a compressed frame, since the limits have to hold
    // on both ways in.
    Error err = DecodeMeta(c.stream, &plain, c.limits);
    EXPECT_NE(err.Text().find(c.want), std::string::npos) << err.Text();
    std::string packed = compress(c.stream);
    Meta m;
    err = ReadCompressedMeta(BytesSource(packed), &m, c.limits);
    EXPECT_NE(err.Text().find(c.want), std::string::npos) << err.Text();
  }
  // Within the limits the same manifests decode.
  Meta ok;
  // Ten entries are exactly max_entries, so the limit itself is still allowed.
  EXPECT_FALSE(DecodeMeta(with_entries(10, 0, 1), &ok, small));
  EXPECT_EQ(ok.Entries.size(), 10u);
}

}  // namespace
}  // namespace nubrix::pack
