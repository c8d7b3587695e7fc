/*
 * Checks the patch manifest from registration to network input: entries are added up, encoded,
 * written to disk, read back, validated and decoded under size limits. Sample supplies a small
 * valid manifest, and each validation case spoils a fresh copy of it, so those cases depend on its
 * exact offsets and sizes. The limit cases build their own manifests in bulk from the same entry
 * helpers. They go through decoding alone, so their ranges may overlap.
 */
#include "pack/patch_format/patch_manifest.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "content_test_package.h"

namespace nubrix::pack {
namespace {

using testing::TempDir;

// Validation wants hashes of 32 bytes; the "short hash" case cuts one to 31.
std::vector<uint8_t> Hash(uint8_t fill) { return std::vector<uint8_t>(32, fill); }

MetaPatchEntry PatchOf(const std::string& path, uint64_t offset, uint64_t size) {
  MetaPatchEntry e;
  e.SetPath(path);
  e.DiffOffset = offset;
  e.DiffSize = size;
  e.SourceSize = 100;
  e.SourceHash = Hash(1);
  e.TargetSize = 120;
  e.TargetHash = Hash(2);
  e.TargetTime = 1700000000;
  return e;
}

// One chunk carries the whole file, so its sizes have to equal the entry's; the "new file chunks
// disagree" case breaks just that. The compressed size is half, rounded down: 500 gives 250.
MetaEntry NewFileOf(const std::string& path, uint64_t offset, uint32_t size) {
  MetaEntry e;
  e.SetPath(path);
  e.SizeUncompressed = size;
  e.SizeCompressed = size / 2;
  MetaChunk c;
  c.Hash = Hash(3);
  c.PackOffset = offset;
  c.SizeUncompressed = size;
  c.SizeCompressed = size / 2;
  e.Chunks.push_back(c);
  return e;
}

// The three data ranges touch without a gap: [0, 40), [40, 100) and [100, 350). Some validation
// cases move an edge by a single byte, so a changed offset or size here can turn them into valid
// manifests.
MetaPatch Sample() {
  MetaPatch m;
  m.Info.Type = 1;
  m.Info.Id = "b1-b2";
  m.Info.Time = 1700000000;
  m.RegisterPatchFile(PatchOf("bin\\game.exe", 0, 40));
  m.RegisterPatchFile(PatchOf("data/a.pak", 40, 60));
  m.RegisterNewFile(NewFileOf("data/new.pak", 100, 500));
  MetaPatchRemove r;
  r.SetPath("old\\gone.txt");
  m.RemoveEntries.push_back(r);
  return m;
}

TEST(PatchManifest, RegistrationAddsUpAndPathsUseSlashes) {
  MetaPatch m = Sample();
  // Two patched files and one new file count; the removed one does not.
  EXPECT_EQ(m.Info.FilesCount, 3u);
  EXPECT_EQ(m.Info.SourceSize, 200u);
  EXPECT_EQ(m.Info.TargetSize, 120u + 120u + 500u);
  // Only the two patches are summed, 40 + 60. The new file's 250 compressed bytes stay out of
  // DiffSize.
  EXPECT_EQ(m.Info.DiffSize, 100u);
  EXPECT_EQ(m.PatchEntries[0].Path, "bin/game.exe");
  // Path keeps the slash form, while GetPath converts back to backslashes.
  EXPECT_EQ(m.PatchEntries[0].GetPath(), "bin\\game.exe");
  EXPECT_EQ(m.RemoveEntries[0].Path, "old/gone.txt");
}

TEST(PatchManifest, EncodesTypesInWriterOrderAndRoundTrips) {
  MetaPatch m = Sample();
  auto [stream, err] = EncodeMetaPatch(m);
  ASSERT_FALSE(err);
  // Definitions go out root first, then depth first in field order, a
  // list before its element type.
  // Each definition's common part is {name, id}: the length-prefixed name,
  // then field delta 1 and the id as a signed integer (2 * id, two bytes).
  struct Def {
    // Ids do not follow the wire order. A record takes its id before the types of its fields and a
    // list after its element, so MetaEntry is 69, MetaChunk 70, and their lists 71 and 72,
    // although each list is written before its element.
    const char* name;
    int id;
  } order[] = {{"MetaPatch", 65},        {"MetaPatchInfo", 66},         {"[]pack.MetaPatchEntry", 68},
               {"MetaPatchEntry", 67},   {"[]pack.MetaEntry", 72},      {"MetaEntry", 69},
               {"[]pack.MetaChunk", 71}, {"MetaChunk", 70},             {"[]pack.MetaPatchRemove", 74},
               {"MetaPatchRemove", 73}};
  size_t at = 0;
  for (const Def& d : order) {
    // Id 65 becomes 130, the byte 0x82 after FF. The length byte in front keeps "MetaPatch" from
    // matching the start of "MetaPatchInfo".
    std::string wire = std::string(1, static_cast<char>(std::strlen(d.name))) + d.name + "\x01\xFF" +
                       std::string(1, static_cast<char>(2 * d.id));
    size_t found = stream.find(wire, at);
    ASSERT_NE(found, std::string::npos) << d.name;
    // The next search starts behind this match, so a definition that comes too early in the stream
    // is not found.
    at = found + wire.size();
  }
  MetaPatch back;
  ASSERT_FALSE(DecodeMetaPatch(stream, &back));
  EXPECT_EQ(back, m);

  TempDir dir;
  std::string path = (dir.path() / "windows-386-patch.meta").string();
  ASSERT_FALSE(m.Write(path));
  MetaPatch loaded;
  ASSERT_FALSE(loaded.Load(path));
  EXPECT_EQ(loaded, m);
}

TEST(PatchManifest, DescriptionJson) {
  PatchDescription d{"b1", "b2", ""};
  EXPECT_EQ(d.ToJson(), R"({"source-id":"b1","target-id":"b2"})");
  // Keys may come in another order, and an unknown key is ignored rather than refused.
  auto [back, err] = PatchDescription::FromJson(R"({"future":1,"target-id":"b2","source-id":"b1"})");
  ASSERT_FALSE(err);
  EXPECT_EQ(back, d);
  for (const char* bad : {"", "[1]", "{\"source-id\":5}", "{"}) {
    EXPECT_TRUE(PatchDescription::FromJson(bad).err) << bad;
  }
  TempDir dir;
  ASSERT_FALSE(d.Save((dir.path() / "d.json").string()));
  EXPECT_EQ(testing::ReadFile(dir.path() / "d.json"), d.ToJson());
}

TEST(PatchManifest, ValidationRefusesWhatCouldHurt) {
  // The unspoiled sample has to pass, or the refusals below would prove nothing.
  EXPECT_FALSE(ValidateMetaPatch(Sample()));
  struct Case {
    const char* name;
    // The cases set Path directly, not through SetPath, so backslashes reach validation
    // unconverted. For the ranges, offset 39 enters the first patch, size 61 ends at 101 and so
    // enters the new file, and UINT64_MAX - 5 plus 60 wraps to 54.
    std::function<void(MetaPatch&)> spoil;
  } cases[] = {
      {"patch path climbs out", [](MetaPatch& m) { m.PatchEntries[0].Path = "../evil.dll"; }},
      {"absolute patch path", [](MetaPatch& m) { m.PatchEntries[0].Path = "/etc/passwd"; }},
      {"remove path climbs out", [](MetaPatch& m) { m.RemoveEntries[0].Path = "a/../../x"; }},
      {"absolute remove path", [](MetaPatch& m) { m.RemoveEntries[0].Path = "\\windows\\x"; }},
      {"new file path with a drive", [](MetaPatch& m) { m.NewEntries[0].Path = "C:x"; }},
      {"path listed twice", [](MetaPatch& m) { m.RemoveEntries[0].Path = "data/a.pak"; }},
      {"short hash", [](MetaPatch& m) { m.PatchEntries[1].TargetHash.resize(31); }},
      {"empty patch", [](MetaPatch& m) { m.PatchEntries[1].DiffSize = 0; }},
      {"patches overlap", [](MetaPatch& m) { m.PatchEntries[1].DiffOffset = 39; }},
      {"patch overlaps a new file", [](MetaPatch& m) { m.PatchEntries[1].DiffSize = 61; }},
      {"range overflows", [](MetaPatch& m) { m.PatchEntries[1].DiffOffset = UINT64_MAX - 5; }},
      {"new file chunks disagree", [](MetaPatch& m) { m.NewEntries[0].SizeUncompressed = 7; }},
      {"huge target size", [](MetaPatch& m) { m.PatchEntries[0].TargetSize = UINT64_MAX; }},
      {"new file sizes wrap the step's total",
       [](MetaPatch& m) {
         // Twice INT64_MAX plus 2 is 2^64, which wraps to 0. The entry and its chunk both change
         // to 2 so that they still agree and only the total is wrong.
         m.PatchEntries[0].TargetSize = INT64_MAX;
         m.PatchEntries[1].TargetSize = INT64_MAX;
         m.NewEntries[0].SizeUncompressed = m.NewEntries[0].Chunks[0].SizeUncompressed = 2;
       }},
      {"patch path element too long", [](MetaPatch& m) { m.PatchEntries[0].Path = "bin/" + std::string(256, 'x'); }},
      {"new file path too long",
       [](MetaPatch& m) {
         // Forty elements of 200 bytes, each short enough alone, give a path of 8041 bytes, so it
         // is the length of the whole path that fails.
         std::string deep;
         for (int i = 0; i < 40; ++i) deep += std::string(200, 'd') + "/";
         m.NewEntries[0].Path = deep + "f";
       }},
      {"remove path element too long", [](MetaPatch& m) { m.RemoveEntries[0].Path = std::string(300, 'r'); }},
  };
  for (const Case& c : cases) {
    MetaPatch m = Sample();
    c.spoil(m);
    Error err = ValidateMetaPatch(m);
    ASSERT_TRUE(err) << c.name;
    // Only the shared prefix is compared, so a new case should break a single rule to be sure
    // which one it tests.
    EXPECT_EQ(err.Text().rfind("invalid patch manifest: ", 0), 0u) << err.Text();
  }
}

// A patch manifest from the network is bounded like a build manifest: each
// list and the chunks fail with their own error before the allocation.
TEST(PatchManifest, CapsFailBeforeTheAllocation) {
  auto many = [](size_t patched, size_t added, size_t removed, size_t chunks_each, size_t name_len = 1) {
    MetaPatch m;
    for (size_t i = 0; i < patched; ++i) m.PatchEntries.push_back(PatchOf("p" + std::to_string(i), i * 10, 10));
    for (size_t i = 0; i < added; ++i) {
      MetaEntry e = NewFileOf("n" + std::to_string(i), 0, 10);
      // With chunks_each at 0 the entry loses its chunk, which keeps the chunk limit out of the
      // "new entries" case.
      e.Chunks.resize(chunks_each, e.Chunks[0]);
      m.NewEntries.push_back(e);
    }
    for (size_t i = 0; i < removed; ++i) {
      m.RemoveEntries.push_back(MetaPatchRemove{std::to_string(i) + std::string(name_len, 'r')});
    }
    return EncodeMetaPatch(m).value;
  };
  MetaLimits small;
  small.max_entries = 10;
  small.max_chunks = 5;
  small.max_decompressed = 16 << 10;
  struct Case {
    const char* name;
    std::string stream;  // uncompressed
    const char* want;
  } cases[] = {
      {"patch entries", many(11, 0, 0, 1), "too many patch entries (at most 10)"},
      {"new entries", many(0, 11, 0, 0), "too many new entries (at most 10)"},
      {"remove entries", many(0, 0, 11, 1), "too many remove entries (at most 10)"},
      {"chunks of the new files", many(0, 2, 0, 3), "too many chunks (at most 5)"},
      {"decompressed size", many(0, 0, 10, 0, 2000), "16384"},
  };
  // Each stream exceeds one limit and stays within the others. Two files of 3 chunks make 6, so
  // chunks are counted over all files, not per file. Ten names of about 2000 bytes pass 16384
  // bytes with just the allowed 10 entries.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MetaPatch plain;
    EXPECT_NE(DecodeMetaPatch(c.stream, &plain, small).Text().find(c.want), std::string::npos);
    // The buffer gets the worst-case size first, then shrinks to the byte count that ZSTD_compress
    // returns.
    std::string packed(ZSTD_compressBound(c.stream.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), c.stream.data(), c.stream.size(), 3));
    MetaPatch m;
    Error err = ReadCompressedMetaPatch(BytesSource(packed), &m, small);
    EXPECT_NE(err.Text().find(c.want), std::string::npos) << err.Text();
  }
  // Within the limits the same manifests decode.
  MetaPatch ok;
  // Ten patched, ten removed and five chunks sit exactly on the limits, which are therefore
  // inclusive.
  EXPECT_FALSE(DecodeMetaPatch(many(10, 5, 10, 1), &ok, small));
  EXPECT_EQ(ok.RemoveEntries.size(), 10u);
}

}  // namespace
}  // namespace nubrix::pack
