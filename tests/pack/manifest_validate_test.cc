/*
 * Runs ValidateMeta on a sound manifest and on copies of it that are each spoiled by a small
 * function. Good builds the sound one through Entry, which derives the file sizes from the chunks,
 * so the totals agree until a case changes them. For each spoiled copy the test looks for a phrase
 * of the error that names the broken rule, so a refusal for another reason does not pass. The last
 * test expects different results depending on the naming rules of the file system.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pack/format/manifest.h"
#include "platform/fs/path_safety.h"

#include "meta_chunk_fixture.h"

namespace nubrix::pack {
namespace {

// Sums both sizes over the chunks. With no chunks both stay as a new entry has them, which gives
// the empty file of the sample.
MetaEntry Entry(std::string path, std::vector<MetaChunk> chunks) {
  MetaEntry e;
  e.Path = std::move(path);
  e.Chunks = std::move(chunks);
  for (const auto& c : e.Chunks) {
    e.SizeUncompressed += c.SizeUncompressed;
    e.SizeCompressed += c.SizeCompressed;
  }
  return e;
}

// A sound manifest: two files back to back in the contents file, one
// empty file, a folder.
Meta Good() {
  Meta m;
  // Offsets count compressed bytes: game.exe takes 0 to 10 and 10 to 15, and readme.txt goes on
  // from 15 to 24. Several cases below move one of these borders by a few bytes.
  m.Entries = {Entry("bin/game.exe", {Chunk(0, 100, 10), Chunk(10, 50, 5)}), Entry("bin/readme.txt", {Chunk(15, 9, 9)}),
               Entry("save/empty", {})};
  return m;
}

TEST(ValidateMeta, AcceptsSoundManifests) {
  EXPECT_FALSE(ValidateMeta(Good()));
  // A manifest without any entries is valid too.
  EXPECT_FALSE(ValidateMeta(Meta{}));
  Meta backslashes = Good();
  backslashes.Entries[0].Path = "bin\\game.exe";
  EXPECT_FALSE(ValidateMeta(backslashes));
}

TEST(ValidateMeta, RefusesUnsafeOrInconsistentManifests) {
  struct Case {
    const char* name;
    std::function<void(Meta&)> damage;
    const char* want;
  };
  Case cases[] = {
      {"absolute path", [](Meta& m) { m.Entries[0].Path = "/etc/passwd"; }, "absolute"},
      {"absolute windows path", [](Meta& m) { m.Entries[0].Path = "\\Windows\\x.dll"; }, "absolute"},
      {"drive letter", [](Meta& m) { m.Entries[0].Path = "C:/x.dll"; }, "drive letter"},
      {"dot dot", [](Meta& m) { m.Entries[0].Path = "bin/../../x"; }, "dot element"},
      {"dot dot with backslash", [](Meta& m) { m.Entries[0].Path = "..\\x"; }, "dot element"},
      {"dot", [](Meta& m) { m.Entries[0].Path = "./x"; }, "dot element"},
      {"dots and spaces", [](Meta& m) { m.Entries[0].Path = "a/.. /x"; }, "dot element"},
      {"empty element", [](Meta& m) { m.Entries[0].Path = "bin//x"; }, "empty element"},
      {"trailing separator", [](Meta& m) { m.Entries[0].Path = "bin/"; }, "empty element"},
      {"empty path", [](Meta& m) { m.Entries[2].Path = ""; }, "empty"},
      {"NUL", [](Meta& m) { m.Entries[0].Path = std::string("bin/a\0b", 7); }, "NUL"},
      {"same path twice", [](Meta& m) { m.Entries[2].Path = "bin/game.exe"; }, "listed twice"},
      {"same path, other separators", [](Meta& m) { m.Entries[2].Path = "bin\\game.exe"; }, "listed twice"},
      {"file under a file", [](Meta& m) { m.Entries[2].Path = "bin/game.exe/x"; }, "both a file and a folder"},
      {"file named like a folder", [](Meta& m) { m.Entries[2].Path = "bin"; }, "both a file and a folder"},
      {"overlapping files",
       [](Meta& m) {
         // The chunk now covers 12 to 21, while game.exe reaches up to 15.
         m.Entries[1].Chunks[0].PackOffset = 12;
       },
       "overlap"},
      {"gap between chunks", [](Meta& m) { m.Entries[0].Chunks[1].PackOffset = 11; }, "not right after"},
      {"sizes disagree", [](Meta& m) { m.Entries[0].SizeUncompressed = 151; }, "file size"},
      {"compressed sizes disagree", [](Meta& m) { m.Entries[0].SizeCompressed = 14; }, "compressed size"},
      {"short hash", [](Meta& m) { m.Entries[0].Chunks[0].Hash.resize(31); }, "hash of 31 bytes"},
      {"empty chunk", [](Meta& m) { m.Entries[1].Chunks[0].SizeCompressed = 0; }, "empty"},
      {"file without chunks", [](Meta& m) { m.Entries[1].Chunks.clear(); }, "without chunks"},
      {"empty file with chunks", [](Meta& m) { m.Entries[2].Chunks = {Chunk(100, 1, 1)}; }, "empty file with chunks"},
      {"offset overflow",
       [](Meta& m) {
         // The offset is 2^64 - 3, so adding the 9 compressed bytes wraps round to 6. A check that
         // compared only the wrapped end would take the chunk for a small one. Entry keeps the
         // totals right, so they cannot cause the refusal.
         m.Entries[1] = Entry("bin/readme.txt", {Chunk(~0ull - 2, 9, 9)});
       },
       "overflow"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps the damage of one from reaching the next.
    Meta m = Good();
    c.damage(m);
    Error err = ValidateMeta(m);
    EXPECT_NE(err.Text().find(c.want), std::string::npos) << c.name << ": got '" << err.Text() << "'";
    // rfind from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(err.Text().rfind("invalid manifest: ", 0), 0u) << c.name;
  }
}

TEST(ValidateMeta, FollowsTheFileSystemsNamingRules) {
  Meta m = Good();
  m.Entries[2].Path = "BIN/Game.exe";
  Error err = ValidateMeta(m);
  // The path differs from bin/game.exe only in case: where case is ignored both name one file,
  // elsewhere they are two.
  if (EntryPathsIgnoreCase()) {
    EXPECT_NE(err.Text().find("listed twice"), std::string::npos) << err.Text();
  } else {
    EXPECT_FALSE(err) << err.Text();
  }
  m = Good();
  m.Entries[2].Path = "save/what?.txt";
  err = ValidateMeta(m);
  // The question mark is an ordinary character where no name characters are forbidden, and a
  // reason for refusal otherwise.
  if (ForbiddenNameChars().empty()) {
    EXPECT_FALSE(err) << err.Text();
  } else {
    EXPECT_NE(err.Text().find("not allowed in a file name"), std::string::npos) << err.Text();
  }
}

}  // namespace
}  // namespace nubrix::pack
