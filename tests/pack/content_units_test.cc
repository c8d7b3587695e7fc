/*
 * Tests the pieces beneath the full install one at a time: fetching a byte range, checking files
 * on disk against the manifest's chunk hashes, fingerprinting a file, and downloading a manifest
 * followed by its contents. Files live in real temporary folders opened as a SafeDir, and a fake
 * server answers the requests. The whole-file and piecewise checks are held to the same result:
 * the index and offset of the first chunk that is not intact, with progress reported just for the
 * bytes before it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "content_fake_http.h"
#include "content_test_package.h"
#include "pack/content/content_check.h"
#include "pack/content/content_downloader.h"
#include "pack/content/content_fetch.h"
#include "pack/content/content_verify.h"

namespace nubrix::pack {
namespace {

using testing::BuildPackage;
using testing::CountingProgress;
using testing::FakeHttp;
using testing::Fault;
using testing::RandomBytes;
using testing::TempDir;
using testing::WriteFile;

TEST(GetFilesTest, OnlyAnExactRangeIsAccepted) {
  struct Case {
    Fault fault;
    const char* url;
    const char* want_err;  // "" for success
  };
  const Case cases[] = {
      {Fault::kNone, "u", ""},
      {Fault::kIgnoreRange, "u", "content length wrong"},
      {Fault::kWrongLength, "u", "content length wrong"},
      {Fault::kStatus500, "u", "not found"},
      {Fault::kNone, "missing", "not found"},
  };
  for (const Case& c : cases) {
    FakeHttp http;
    http.Serve("u", "0123456789");
    http.SetFaults([&](int) { return c.fault; });
    // Asks for 4 bytes from offset 3 of a 10-byte file. A server that ignores the range offers all
    // 10, and the length gives it away before any data is used.
    auto [body, err] = GetFiles(http, {}, c.url, 3, 4);
    EXPECT_EQ(err.Text(), c.want_err) << static_cast<int>(c.fault);
    // The body is set exactly when there is no error, so callers can rely on either one.
    EXPECT_EQ(body != nullptr, !err);
  }
  FakeHttp http;
  http.Serve("u", "0123456789");
  auto [body, err] = GetFiles(http, {}, "u", 3, 4);
  ASSERT_FALSE(err);
  auto r = http.Ranges();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].begin, 3u);
  // The end is exclusive: offset 3 plus length 4.
  EXPECT_EQ(r[0].end, 7u);
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. The move is
// written out because a structured binding is not moved implicitly on return.
SafeDir Open(const TempDir& dir) {
  auto [d, err] = SafeDir::Open(dir.str());
  EXPECT_FALSE(err) << err.Text();
  return std::move(d);
}

TEST(VerifyFileTest, ReportsTheFirstChunkNotIntactAndItsOffset) {
  const uint32_t kChunk = 1000;
  std::string data = RandomBytes(3500, 9);
  auto pkg = BuildPackage({{"f", data}}, kChunk);
  const auto& chunks = pkg.meta.Entries[0].Chunks;
  struct Case {
    const char* name;
    std::string on_disk;
    // For an intact file the index is the number of chunks and the offset the file size, here 4
    // and 3500, so index == chunks.size() means nothing has to be fetched.
    uint64_t index, offset;
    bool err;
  };
  std::string flipped = data;
  // Byte 1500 is in chunk 1, which starts at offset 1000; that start, not the damaged byte, is the
  // offset reported.
  flipped[1500] ^= 1;
  const Case cases[] = {
      {"intact", data, 4, 3500, false},
      {"second chunk damaged", flipped, 1, 1000, true},
      {"short in the last chunk", data.substr(0, 3200), 3, 3000, true},
      {"empty", "", 0, 0, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir.path() / "f", c.on_disk);
    CountingProgress progress;
    VerifyResult r = VerifyFile(Open(dir), "f", chunks, &progress);
    EXPECT_EQ(r.index, c.index) << c.name;
    EXPECT_EQ(r.offset, c.offset) << c.name;
    EXPECT_EQ(static_cast<bool>(r.err), c.err) << c.name;
    if (c.err) {
      // A file that ends too early gives the same error as one with wrong bytes.
      EXPECT_EQ(r.err.Text(), "invalid chunk hash") << c.name;
    }
    EXPECT_EQ(progress.verified.load(), c.offset) << c.name;
  }
  TempDir dir;
  // A missing file reports index 0, the same as an empty one, so a fetch would start at its first
  // chunk.
  VerifyResult missing = VerifyFile(Open(dir), "nope", chunks, nullptr);
  EXPECT_TRUE(missing.err);
  EXPECT_EQ(missing.index, 0u);
}

// A file checked in pieces on several threads gives exactly what a check
// from front to back gives, whichever piece finishes first: the first chunk
// not intact, its offset, and verified bytes only for the intact run before
// it.
TEST(ChunkCheckTest, PiecesInAnyOrderGiveTheFirstChunkNotIntact) {
  const uint32_t kChunk = 1000;
  std::string data = RandomBytes(4500, 11);
  auto pkg = BuildPackage({{"f", data}}, kChunk);
  const auto& chunks = pkg.meta.Entries[0].Chunks;  // 5 chunks
  auto flip = [&](std::initializer_list<size_t> at) {
    std::string s = data;
    for (size_t i : at) s[i] ^= 1;
    return s;
  };
  struct Case {
    const char* name;
    std::string on_disk;
    uint64_t index, offset;
  };
  const Case cases[] = {
      {"intact", data, 5, 4500},
      {"first chunk damaged", flip({10}), 0, 0},
      {"second and fourth damaged", flip({1500, 3500}), 1, 1000},
      {"only the last damaged", flip({4400}), 4, 4000},
      {"short in the fourth chunk", data.substr(0, 3200), 3, 3000},
  };
  for (const Case& c : cases) {
    // The sizes cover a piece smaller than one chunk, a piece of exactly two chunks and a piece
    // larger than the whole file.
    for (uint64_t piece : {uint64_t{1}, uint64_t{2000}, uint64_t{1} << 30}) {
      for (bool reverse : {false, true}) {
        SCOPED_TRACE(::testing::Message() << c.name << ", pieces of " << piece << (reverse ? ", last first" : ""));
        TempDir dir;
        WriteFile(dir.path() / "f", c.on_disk);
        SafeDir root = Open(dir);
        CountingProgress progress;
        ChunkCheck check(root, "f", chunks, piece, &progress);
        // The pieces run one after another on this thread, which fixes the order they finish in.
        // Last first is the hard case: with chunks 1 and 3 damaged, 3 is found before 1, yet 1 has
        // to win.
        for (size_t i = 0; i < check.Pieces(); ++i) check.RunPiece(reverse ? check.Pieces() - 1 - i : i, {});
        VerifyResult r = check.Result();
        EXPECT_EQ(r.index, c.index);
        EXPECT_EQ(r.offset, c.offset);
        EXPECT_EQ(r.err.Text(), c.index == chunks.size() ? "" : "invalid chunk hash");
        // With chunks 1 and 3 damaged, chunks 2 and 4 are intact but must not be counted, so the
        // sum stays at 1000.
        EXPECT_EQ(progress.verified.load(), c.offset);
      }
    }
  }
  TempDir dir;
  SafeDir root = Open(dir);
  ChunkCheck missing(root, "nope", chunks, 2000, nullptr);
  for (size_t i = 0; i < missing.Pieces(); ++i) missing.RunPiece(i, {});
  VerifyResult r = missing.Result();
  EXPECT_TRUE(r.err);
  EXPECT_EQ(r.index, 0u);
  EXPECT_EQ(r.offset, 0u);
}

// A verification of a file of several GiB gives way to a cancellation
// between reads instead of hashing to the end.
TEST(VerifyFileTest, ACancelledVerificationOfAHugeFileStopsMidFile) {
  constexpr uint32_t kChunk = 16 << 20;
  constexpr uint64_t kSize = uint64_t{4} << 30;
  TempDir dir;
  {
    std::ofstream(dir.path() / "huge", std::ios::binary);
  }
  std::filesystem::resize_file(dir.path() / "huge", kSize);  // sparse: all zeros, no disk used
  Sha256 h;
  std::vector<uint8_t> zeros(kChunk);
  h.Update(zeros);
  Digest zero_hash = h.Finish();
  // 256 chunks of 16 MiB, all with the same hash because the file is all zeros. Their pack offsets
  // and compressed sizes stay unset, as the check reads just the file on disk.
  std::vector<MetaChunk> chunks(kSize / kChunk);
  for (MetaChunk& c : chunks) {
    c.Hash.assign(zero_hash.begin(), zero_hash.end());
    c.SizeUncompressed = kChunk;
  }
  SafeDir root = Open(dir);
  CountingProgress progress;
  std::stop_source stop;
  VerifyResult r;
  // r belongs to this thread until the join. The stop is requested once the first verified bytes
  // are reported, so it arrives in the middle of the file.
  std::jthread verifier([&] { r = VerifyFile(root, "huge", chunks, &progress, stop.get_token()); });
  while (progress.verified.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto asked = std::chrono::steady_clock::now();
  stop.request_stop();
  verifier.join();
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  RecordProperty("cancel_ms", static_cast<int>(took.count()));
  EXPECT_TRUE(r.err.Is<CancelError>()) << r.err.Text();
  // Judged by the bytes hashed, not by the time taken, so that a slow machine does not fail the
  // test; the time is just recorded.
  EXPECT_LT(progress.verified.load(), kSize / 2);
}

TEST(FileFingerPrintTest, MatchesBySizeAndHashWithEmptyFilesMatchingAnyHash) {
  TempDir dir;
  WriteFile(dir.path() / "f", "abc");
  WriteFile(dir.path() / "e", "");
  auto [fp, err] = FileFingerPrint::New(Open(dir), "f");
  ASSERT_FALSE(err);
  EXPECT_EQ(fp.size, 3);
  EXPECT_TRUE(fp.isMatch(3, fp.sum));
  EXPECT_FALSE(fp.isMatch(4, fp.sum));
  Digest other{};
  EXPECT_FALSE(fp.isMatch(3, other));
  auto [efp, eerr] = FileFingerPrint::New(Open(dir), "e");
  ASSERT_FALSE(eerr);
  // For an empty file the size alone decides, so the hash passed in does not matter.
  EXPECT_TRUE(efp.isMatch(0, other));
  EXPECT_EQ(FileFingerPrint::New(Open(dir), "none").err.Text(), "not found");
}

TEST(DownloaderTest, FetchesValidManifestsOnlyAndReportsVerifiedPlusWrittenOverTheBuildSize) {
  auto pkg = BuildPackage({{"a", RandomBytes(3000, 1)}, {"b", RandomBytes(1000, 2)}}, 1024);
  std::string meta_bytes;
  // The manifest is handed over in parts through the callback, which collects them; an empty Error
  // tells the writer to go on.
  ASSERT_FALSE(WriteCompressedMeta(pkg.meta, [&](std::span<const uint8_t> d) {
    meta_bytes.append(reinterpret_cast<const char*>(d.data()), d.size());
    return Error();
  }));
  FakeHttp http;
  http.Serve("https://d/1/b1/windows-386.meta", meta_bytes);
  http.Serve("https://d/1/b1/windows-386.contents", pkg.contents);
  TempDir dir;
  CountingProgress progress;
  Downloader d({}, &progress, "https://d/1/b1", dir.str(), "windows", "386", http);
  ASSERT_TRUE(progress.calc);
  Progress p;
  p.VerifiedBytes = 1000;
  p.WrittenBytes = 1000;
  // Without a manifest the build size is unknown, so the calculator has to report 0 instead of
  // dividing by it.
  EXPECT_EQ(progress.calc(p), 0.0f);  // no manifest yet
  ASSERT_FALSE(d.DownloadMeta());
  EXPECT_EQ(d.meta(), pkg.meta);
  // The two files add up to 4000 bytes, and 1000 verified plus 1000 written is half of that.
  EXPECT_FLOAT_EQ(progress.calc(p), 0.5f);
  // Needs the manifest from DownloadMeta, so the two calls must come in this order.
  ASSERT_FALSE(d.DownloadContent());
  for (const MetaEntry& e : pkg.meta.Entries) {
    EXPECT_EQ(testing::ReadFile(dir.path() / e.Path).size(), e.SizeUncompressed);
  }

  // A manifest naming a path outside the folder is refused as a whole.
  Meta evil = pkg.meta;
  evil.Entries[1].Path = "../b";
  std::string evil_bytes;
  ASSERT_FALSE(WriteCompressedMeta(evil, [&](std::span<const uint8_t> b) {
    evil_bytes.append(reinterpret_cast<const char*>(b.data()), b.size());
    return Error();
  }));
  http.Serve("https://d/1/b2/windows-386.meta", evil_bytes);
  Downloader bad({}, nullptr, "https://d/1/b2", dir.str(), "windows", "386", http);
  Error err = bad.DownloadMeta();
  ASSERT_TRUE(err);
  // Searching backwards from position 0 can match at the start alone, so this tests for a prefix
  // and leaves the detail after it free.
  EXPECT_EQ(err.Text().rfind("invalid manifest", 0), 0u) << err.Text();
  // The first entry was valid, but none of the refused manifest may be kept, or a later content
  // download could act on it.
  EXPECT_TRUE(bad.meta().Entries.empty());
}

}  // namespace
}  // namespace nubrix::pack
