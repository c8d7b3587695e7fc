#include "pack/patch_manifest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "content_test_package.h"

namespace nubrix::pack {
namespace {

using testing::TempDir;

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
  EXPECT_EQ(m.Info.FilesCount, 3u);
  EXPECT_EQ(m.Info.SourceSize, 200u);
  EXPECT_EQ(m.Info.TargetSize, 120u + 120u + 500u);
  EXPECT_EQ(m.Info.DiffSize, 100u);
  EXPECT_EQ(m.PatchEntries[0].Path, "bin/game.exe");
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
    const char* name;
    int id;
  } order[] = {{"MetaPatch", 65},        {"MetaPatchInfo", 66},         {"[]pack.MetaPatchEntry", 68},
               {"MetaPatchEntry", 67},   {"[]pack.MetaEntry", 72},      {"MetaEntry", 69},
               {"[]pack.MetaChunk", 71}, {"MetaChunk", 70},             {"[]pack.MetaPatchRemove", 74},
               {"MetaPatchRemove", 73}};
  size_t at = 0;
  for (const Def& d : order) {
    std::string wire = std::string(1, static_cast<char>(std::strlen(d.name))) + d.name + "\x01\xFF" +
                       std::string(1, static_cast<char>(2 * d.id));
    size_t found = stream.find(wire, at);
    ASSERT_NE(found, std::string::npos) << d.name;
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
  EXPECT_FALSE(ValidateMetaPatch(Sample()));
  struct Case {
    const char* name;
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
  };
  for (const Case& c : cases) {
    MetaPatch m = Sample();
    c.spoil(m);
    Error err = ValidateMetaPatch(m);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Text().rfind("invalid patch manifest: ", 0), 0u) << err.Text();
  }
}

}  // namespace
}  // namespace nubrix::pack
