/*
 * Installs small packages built in memory into temporary folders through DecompressFiles, with a
 * fake HTTP server in place of the network, and judges each run by what is left on disk, by the
 * error returned and by the byte ranges the server recorded. A typical test builds a package,
 * serves its contents bytes under kUrl, optionally damages the folder or sets a fault per request
 * number, runs the pipeline and compares. Because the grouping window depends on timing, several
 * tests bound the request count instead of fixing it. The last part checks how disk errors are
 * classed and that repeated failures reach the process log.
 */
#include "pack/content/content_pipeline.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <mutex>
#include <thread>

#include "log/log.h"
#include "pack/content/content_file.h"
#include "content_fake_http.h"
#include "content_test_package.h"

namespace nubrix::pack {
namespace {

using testing::BuildPackage;
using testing::CountingProgress;
using testing::FakeHttp;
using testing::Fault;
using testing::FileSpec;
using testing::Package;
using testing::RandomBytes;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr char kUrl[] = "https://cdn.test/7/b1/linux-amd64.contents";
// Sizes in the tests are written relative to this, so that the chunk holding a given offset can be
// read off: 2 * kChunk + 5 is byte 8197, in the chunk with index 2.
constexpr uint32_t kChunk = 4096;

// Half random (incompressible), half repetitive, with an empty file and
// nested folders.
std::vector<FileSpec> SampleFiles() {
  // At 4096 bytes a chunk, a.bin has 4 chunks (the last of 100 bytes), b.txt 3, c.bin exactly 1,
  // empty.dat none and d.bin 6 (the last of a single byte), 45164 bytes in all. Tests refer to
  // these files by index, so a change of order or size here shifts their expectations.
  return {
      {"a.bin", RandomBytes(3 * kChunk + 100, 1), 1600000001},
      {"sub/b.txt", std::string(2 * kChunk + 7, 'x'), 1600000002},
      {"sub/deeper/c.bin", RandomBytes(kChunk, 3), 1600000003},
      {"empty.dat", "", 1600000004},
      {"d.bin", RandomBytes(5 * kChunk + 1, 5), 1600000005},
  };
}

// Looks up each listed file and compares its whole data; extra files in the folder go unnoticed. A
// failed ASSERT returns from this helper alone, so the calling test carries on after it.
void ExpectSameTree(const std::vector<FileSpec>& files, const TempDir& dir) {
  for (const FileSpec& f : files) {
    auto p = dir.path() / f.path;
    ASSERT_TRUE(std::filesystem::exists(p)) << f.path;
    EXPECT_EQ(ReadFile(p), f.data) << f.path;
  }
}

// Shortens the waits for grouping, supervision and retries so that the fault tests finish quickly.
// The other options keep their defaults, and tests that need a different wait change the returned
// copy.
PipelineOptions Fast() {
  PipelineOptions o;
  o.group_window = std::chrono::milliseconds(20);
  o.supervisor_tick = std::chrono::milliseconds(200);
  o.retry_delay_cap = std::chrono::milliseconds(10);
  return o;
}

// Ranges are half open, so end minus begin is the length. Bytes asked for twice count twice, which
// is what lets a caller detect a repeated fetch.
uint64_t ServedBytes(FakeHttp& http) {
  uint64_t n = 0;
  for (auto& r : http.Ranges()) n += r.end - r.begin;
  return n;
}

TEST(ContentPipelineTest, FreshInstallIsByteIdenticalWithTimesAndFetchesEachByteOnce) {
  auto files = SampleFiles();
  Package pkg = BuildPackage(files, kChunk);
  FakeHttp http;
  http.Serve(kUrl, pkg.contents);
  TempDir dir;
  CountingProgress progress;
  std::stop_source ctx;
  // TempDir creates its own folder but not "game" inside it, so this run also has to create the
  // install folder.
  Error err = DecompressFiles(ctx.get_token(), http, &progress, pkg.meta, (dir.path() / "game").string(),
                              kUrl, Fast());
  ASSERT_FALSE(err) << err.Text();
  TempDir* d = &dir;
  for (const FileSpec& f : files) {
    auto p = d->path() / "game" / f.path;
    EXPECT_EQ(ReadFile(p), f.data) << f.path;
    // The time is compared for files with data, in whole seconds; for empty.dat just the content
    // is checked.
    if (!f.data.empty()) {
      struct stat st;
      ASSERT_EQ(::stat(p.c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, f.time) << f.path;
    }
  }
  // Together with the identical files this shows that nothing was fetched twice: the whole
  // contents file was needed, and the ranges add up to exactly its size.
  EXPECT_EQ(ServedBytes(http), pkg.contents.size());
  EXPECT_EQ(progress.written.load(), pkg.meta.Info.SizeUncompressed);
  EXPECT_EQ(progress.received.load(), pkg.contents.size());
  // Nothing was on disk beforehand, so there was nothing to verify.
  EXPECT_EQ(progress.verified.load(), 0u);
}

TEST(ContentPipelineTest, CheckFetchesOnlyFromTheFirstDamagedChunk) {
  auto files = SampleFiles();
  Package pkg = BuildPackage(files, kChunk);
  // These references, and the pointers to them in the table, stay valid because pkg is not changed
  // after this point.
  const MetaEntry& a = pkg.meta.Entries[0];  // 4 chunks
  const MetaEntry& d = pkg.meta.Entries[4];  // 6 chunks

  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    // Expected ranges served, as (entry, first chunk) pairs.
    std::vector<std::pair<const MetaEntry*, size_t>> fetched;
    // Bytes expected to be found intact on disk over the whole build, so every case starts from
    // the full size and takes off what has to be fetched.
    uint64_t verified;
  };
  std::vector<Case> cases = {
      {"intact", [](auto&) {}, {}, pkg.meta.Info.SizeUncompressed},
      {"third chunk flipped",
       [&](const std::filesystem::path& root) {
         std::string s = files[0].data;
         // Byte 8197 lies in chunk 2, so the 8192 bytes before it stay intact. The fetch runs from
         // chunk 2 to the end of the file and takes in chunk 3 too, although that one is
         // undamaged.
         s[2 * kChunk + 5] ^= 0x40;
         WriteFile(root / "a.bin", s);
       },
       {{&a, 2}},
       pkg.meta.Info.SizeUncompressed - a.GetUncompressedSize(2)},
      {"longer than the manifest is cut back without a fetch",
       [&](const std::filesystem::path& root) { WriteFile(root / "d.bin", files[4].data + "tail"); },
       {},
       pkg.meta.Info.SizeUncompressed},
      {"short file resumes at its partial chunk",
       [&](const std::filesystem::path& root) {
         // 12298 bytes are three whole chunks and 10 bytes of the fourth. The partial chunk cannot
         // match its hash, so the fetch begins at index 3.
         WriteFile(root / "d.bin", files[4].data.substr(0, 3 * kChunk + 10));
       },
       {{&d, 3}},
       pkg.meta.Info.SizeUncompressed - d.GetUncompressedSize(3)},
      {"second and fifth chunks flipped resumes at the second",
       [&](const std::filesystem::path& root) {
         std::string s = files[4].data;
         // Offsets 4097 and 16385 fall in chunks 1 and 4. A single range from chunk 1 to the end
         // covers both, so no second range is expected for the later damage.
         s[kChunk + 1] ^= 0x40;
         s[4 * kChunk + 1] ^= 0x40;
         WriteFile(root / "d.bin", s);
       },
       {{&d, 1}},
       pkg.meta.Info.SizeUncompressed - d.GetUncompressedSize(1)},
      {"missing file is fetched whole",
       [&](const std::filesystem::path& root) { std::filesystem::remove(root / "a.bin"); },
       {{&a, 0}},
       pkg.meta.Info.SizeUncompressed - a.SizeUncompressed},
  };
  // Files checked whole, and cut into one-chunk pieces hashed side by side.
  for (uint64_t piece : {PipelineOptions().check_piece, uint64_t{kChunk}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", pieces of " << piece);
      TempDir dir;
      // The whole build is written first and then damaged, in a new folder for each case, since
      // the run repairs what it finds. WriteFile leaves the current time on the files, not the
      // manifest's, and the intact case still expects no fetch.
      for (const FileSpec& f : files) WriteFile(dir.path() / f.path, f.data);
      c.damage(dir.path());
      FakeHttp http;
      http.Serve(kUrl, pkg.contents);
      CountingProgress progress;
      std::stop_source ctx;
      PipelineOptions options = Fast();
      options.check_piece = piece;
      Error err = DecompressFiles(ctx.get_token(), http, &progress, pkg.meta, dir.str(), kUrl, options);
      ASSERT_FALSE(err) << err.Text();
      ExpectSameTree(files, dir);
      auto ranges = http.Ranges();
      // Has to be an ASSERT: the loop below indexes c.fetched by the position in ranges.
      ASSERT_EQ(ranges.size(), c.fetched.size());
      for (size_t i = 0; i < ranges.size(); ++i) {
        const MetaEntry* e = c.fetched[i].first;
        EXPECT_EQ(ranges[i].begin, e->Chunks[c.fetched[i].second].PackOffset);
        // Whatever the first damaged chunk is, the range reaches to the end of the file's last
        // chunk.
        EXPECT_EQ(ranges[i].end, e->Chunks.back().PackOffset + e->Chunks.back().SizeCompressed);
      }
      EXPECT_EQ(progress.verified.load(), c.verified);
    }
  }
}

TEST(ContentPipelineTest, NetworkFaultsAreRetriedUntilTheFolderIsComplete) {
  auto files = SampleFiles();
  Package pkg = BuildPackage(files, kChunk);
  for (Fault fault : {Fault::kStatus500, Fault::kIgnoreRange, Fault::kWrongLength, Fault::kDropMidBody}) {
    SCOPED_TRACE(static_cast<int>(fault));
    FakeHttp http;
    http.Serve(kUrl, pkg.contents);
    // Requests are numbered from 0, so numbers 0, 1 and 2 fail and number 3 is the first to be
    // answered properly.
    http.SetFaults([fault](int n) { return n < 3 ? fault : Fault::kNone; });
    TempDir dir;
    // With the first file in place no request covers the whole contents
    // file, so a server that ignores ranges is noticed.
    WriteFile(dir.path() / files[0].path, files[0].data);
    std::stop_source ctx;
    // The progress receiver is optional; a null pointer is passed wherever a test does not look at
    // the counts.
    Error err = DecompressFiles(ctx.get_token(), http, nullptr, pkg.meta, dir.str(), kUrl, Fast());
    ASSERT_FALSE(err) << err.Text();
    ExpectSameTree(files, dir);
    // Three faulty requests and at least one good one. It is a lower bound because the files may
    // be spread over more requests than that.
    EXPECT_GE(http.Requests(), 4);
  }
}

TEST(ContentPipelineTest, CorruptContentIsFetchedAgainFromTheFileStart) {
  auto files = SampleFiles();
  Package pkg = BuildPackage(files, kChunk);
  FakeHttp http;
  http.Serve(kUrl, pkg.contents);
  // The first response has one byte flipped in its middle.
  http.SetFaults([](int n) { return n == 0 ? Fault::kCorruptByte : Fault::kNone; });
  TempDir dir;
  std::stop_source ctx;
  Error err = DecompressFiles(ctx.get_token(), http, nullptr, pkg.meta, dir.str(), kUrl, Fast());
  ASSERT_FALSE(err) << err.Text();
  ExpectSameTree(files, dir);
  // The grouping window decides which files share the first request (a busy
  // machine may split them), so the flipped byte is found in the range that
  // request served.
  auto ranges = http.Ranges();
  // At least the damaged request and the one that repairs it.
  ASSERT_GE(ranges.size(), 2u);
  // Repeats the fake server's choice of the middle byte: for a range from 1000 to 5000 this is
  // byte 3000 of the contents file.
  uint64_t flipped = ranges[0].begin + (ranges[0].end - ranges[0].begin) / 2;
  const MetaEntry* hit = nullptr;
  for (const MetaEntry& e : pkg.meta.Entries) {
    // The empty file has no chunks, so front() and back() must not be reached for it. The chunks
    // of a file lie next to each other in the contents, so the first offset and the last end are
    // enough to tell whether the byte is inside.
    if (!e.Chunks.empty() && e.Chunks.front().PackOffset <= flipped &&
        flipped < e.Chunks.back().PackOffset + e.Chunks.back().SizeCompressed) {
      hit = &e;
    }
  }
  ASSERT_NE(hit, nullptr);
  // Every other file is served once, so exactly one later request starts
  // where the damaged file starts: the one that fetches it again whole.
  uint64_t start = hit->Chunks.front().PackOffset;
  // The first request is skipped because it may itself start at the damaged file, when that file
  // is the first in its group; counting it would then give 2.
  EXPECT_EQ(std::count_if(ranges.begin() + 1, ranges.end(), [&](const auto& r) { return r.begin == start; }), 1)
      << hit->Path;
}

// Chunks reach the disk three ways by size: a small one is decoded by the
// thread reading the response, a middling one whole on a decoder thread,
// and one too large to hold in pieces as a stream. Each way must write the
// same bytes, and a damaged or broken response must cost only a retry.
TEST(ContentPipelineTest, SmallMiddlingAndHugeChunksInstallAlikeThroughDamageAndBrokenStreams) {
  // Large enough that big.bin splits into 3 MiB and 2 MiB, while text.txt becomes one full chunk
  // followed by one of 5 bytes.
  constexpr uint32_t kBig = 3 << 20;
  std::vector<FileSpec> files = {
      {"big.bin", RandomBytes(5 << 20, 11), 1600000011},  // one 3 MiB chunk, one of 2 MiB
      {"mid/mid.bin", RandomBytes(200 << 10, 12), 1600000012},
      {"mid/small.txt", std::string(1000, 's'), 1600000013},
      {"text.txt", std::string(kBig + 5, 't'), 1600000014},  // compresses far below its size
  };
  Package pkg = BuildPackage(files, kBig);
  struct Case {
    const char* name;
    // Maps the request number, counted from 0, to the fault for that response; a fault limited to
    // low numbers lets the run complete.
    std::function<Fault(int)> faults;
  };
  const Case cases[] = {
      {"clean", [](int) { return Fault::kNone; }},
      {"one flipped byte", [](int n) { return n == 0 ? Fault::kCorruptByte : Fault::kNone; }},
      {"flipped bytes thrice", [](int n) { return n < 3 ? Fault::kCorruptByte : Fault::kNone; }},
      {"bodies broken twice", [](int n) { return n < 2 ? Fault::kDropMidBody : Fault::kNone; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttp http;
    http.Serve(kUrl, pkg.contents);
    http.SetFaults(c.faults);
    TempDir dir;
    std::stop_source ctx;
    CountingProgress progress;
    Error err = DecompressFiles(ctx.get_token(), http, &progress, pkg.meta, dir.str(), kUrl, Fast());
    ASSERT_FALSE(err) << err.Text();
    ExpectSameTree(files, dir);
    // A lower bound, since data written again after a failed attempt may be counted a second time.
    EXPECT_GE(progress.written.load(), pkg.meta.Info.SizeUncompressed);
  }
}

TEST(ContentPipelineTest, EmptyManifestAndEmptyFilesNeedNoNetwork) {
  // Nothing is served here, so a run that did ask for something would get an error instead of
  // data.
  FakeHttp http;
  TempDir dir;
  std::stop_source ctx;
  Meta empty;
  // An Error converts to true when it holds a failure, so ASSERT_FALSE means success. A manifest
  // without entries counts as complete at once.
  ASSERT_FALSE(DecompressFiles(ctx.get_token(), http, nullptr, empty, dir.str(), kUrl, Fast()));
  // The second file also needs its folder "x" created, although no data arrives for it.
  Package pkg = BuildPackage({{"e1", ""}, {"x/e2", ""}}, kChunk);
  ASSERT_FALSE(DecompressFiles(ctx.get_token(), http, nullptr, pkg.meta, dir.str(), kUrl, Fast()));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "e1"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "x" / "e2"));
  EXPECT_EQ(http.Requests(), 0);
}

TEST(ContentPipelineTest, AdjacentFilesShareOneRequestOnlyInContentsOrder) {
  std::vector<FileSpec> files = {{"f1", RandomBytes(1000, 1)}, {"f2", RandomBytes(1000, 2)}};
  Package pkg = BuildPackage(files, kChunk);
  PipelineOptions wide;
  // Long enough that both files are ready within one window even on a slow machine, so the request
  // count depends on their positions alone and can be tested exactly.
  wide.group_window = std::chrono::milliseconds(2000);
  {
    FakeHttp http;
    http.Serve(kUrl, pkg.contents);
    TempDir dir;
    std::stop_source ctx;
    ASSERT_FALSE(DecompressFiles(ctx.get_token(), http, nullptr, pkg.meta, dir.str(), kUrl, wide));
    // f2 starts in the contents where f1 ends, so one range covers both.
    EXPECT_EQ(http.Requests(), 1);
    ExpectSameTree(files, dir);
  }
  {
    Meta reversed = pkg.meta;
    // Each entry keeps its chunks' offsets when swapped, so f2, with the higher offset, now comes
    // first and f1 does not continue its range. That takes two requests, while the installed files
    // must be the same.
    std::swap(reversed.Entries[0], reversed.Entries[1]);
    FakeHttp http;
    http.Serve(kUrl, pkg.contents);
    TempDir dir;
    std::stop_source ctx;
    ASSERT_FALSE(DecompressFiles(ctx.get_token(), http, nullptr, reversed, dir.str(), kUrl, wide));
    EXPECT_EQ(http.Requests(), 2);
    ExpectSameTree(files, dir);
  }
}

TEST(ContentPipelineTest, CancellationEndsWithCancelErrorAndALaterRunResumes) {
  auto files = SampleFiles();
  Package pkg = BuildPackage(files, kChunk);
  FakeHttp http;
  http.Serve(kUrl, pkg.contents);
  // Every request hangs until cancelled.
  http.SetFaults([](int) { return Fault::kStall; });
  TempDir dir;
  std::stop_source ctx;
  // Waits for the first request so that the stop arrives during a transfer and not before the work
  // starts. The thread is declared after http and ctx, so it is joined before either of them is
  // destroyed.
  std::jthread canceller([&] {
    while (http.Requests() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ctx.request_stop();
  });
  Error err = DecompressFiles(ctx.get_token(), http, nullptr, pkg.meta, dir.str(), kUrl, Fast());
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is<CancelError>());
  EXPECT_EQ(err.Text(), "canceled");

  http.SetFaults(nullptr);
  // A stop source cannot be reset once stopped, so the second run needs its own. It uses the same
  // folder, and whatever the cancelled run left there must not get in its way.
  std::stop_source ctx2;
  ASSERT_FALSE(DecompressFiles(ctx2.get_token(), http, nullptr, pkg.meta, dir.str(), kUrl, Fast()));
  ExpectSameTree(files, dir);
}

TEST(ContentPipelineTest, FullDiskEndsTheTaskInsteadOfRetrying) {
  // The second file is random and 200000 bytes long, so it cannot fit in the 64 KiB mounted below,
  // while ok.bin can.
  std::vector<FileSpec> files = {{"ok.bin", RandomBytes(5000, 1)}, {"full.bin", RandomBytes(200000, 2)}};
  Package pkg = BuildPackage(files, kChunk);
  FakeHttp http;
  http.Serve(kUrl, pkg.contents);
  TempDir dir;
  // A file system too small for the build.
  if (::mount("tmpfs", dir.str().c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  }
  std::stop_source ctx;
  // The result is kept and examined after the unmount: a failed ASSERT returns at once, which
  // would leave the file system mounted and the folder impossible to remove.
  Error err = DecompressFiles(ctx.get_token(), http, nullptr, pkg.meta, dir.str() + "/game", kUrl, Fast());
  ::umount(dir.str().c_str());
  ASSERT_TRUE(err);
  EXPECT_TRUE(IsNoSpace(err)) << err.Text();
  // One request if the window groups the two files, two if it does not; a retry of the file that
  // does not fit would go beyond that.
  EXPECT_LE(http.Requests(), 2);
}

// A frame that asks for a larger decoding window than allowed fails the
// same way on every retry: the task ends with that file's error after a
// request or two.
TEST(ContentPipelineAttackTest, AFrameAskingForAHugeWindowEndsTheTask) {
  std::vector<FileSpec> files = {{"ok.bin", RandomBytes(5000, 1)}, {"huge-window.txt", std::string(100, 'w')}};
  Package pkg = BuildPackage(files, kChunk);
  // The byte that held the content size, 100, is now read as a window size of 2 GiB. Neither the
  // manifest's sizes nor its hash change, so it is the decoder that has to refuse the frame. The
  // helper returns false if the frame header has another shape, and the test would then prove
  // nothing.
  ASSERT_TRUE(testing::AskForAHugeWindow(pkg.contents, pkg.meta.Entries[1].Chunks[0]));
  FakeHttp http;
  http.Serve(kUrl, pkg.contents);
  TempDir dir;
  std::stop_source ctx;
  Error err = DecompressFiles(ctx.get_token(), http, nullptr, pkg.meta, dir.str(), kUrl, Fast());
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is<PermanentContentError>()) << err.Text();
  EXPECT_TRUE(IsFatalFileError(err));
  EXPECT_EQ(err.Text(), "huge-window.txt: zstd frame needs a window larger than the 128 MiB allowed");
  EXPECT_LE(http.Requests(), 2);
}

// An install into a folder where `plant` put things first, beside a folder
// "outside" whose file "victim" must stay as it is.
using Plant = std::function<void(const std::filesystem::path& game, const std::filesystem::path& outside)>;
struct PlantedInstall {
  // The order matters: "game" must exist before plant puts things in it, and "victim" before plant
  // links to it. The install runs inside the constructor, so a constructed object already holds
  // the outcome.
  PlantedInstall(const Package& pkg, const Plant& plant) {
    std::filesystem::create_directories(game);
    WriteFile(outside / "victim", "outside, keep");
    plant(game, outside);
    http.Serve(kUrl, pkg.contents);
    std::stop_source ctx;
    err = DecompressFiles(ctx.get_token(), http, nullptr, pkg.meta, game.string(), kUrl, Fast());
  }

  // Members are initialised in the order they are declared, and the two paths below are built from
  // dir, so it has to stay first.
  TempDir dir;
  std::filesystem::path game = dir.path() / "game";
  std::filesystem::path outside = dir.path() / "outside";
  FakeHttp http;
  // Kept for the test to judge, since some tests expect success and others a particular failure.
  Error err;
};

// Things planted in the install folder before an install or a check: the
// install ends byte-identical and nothing outside the folder is read,
// written or blocks the task.
TEST(ContentPipelineAttackTest, PlantedLinksPipesAndHardLinksAreReplacedNeverWrittenThrough) {
  auto files = SampleFiles();
  Package pkg = BuildPackage(files, kChunk);
  struct Case {
    const char* name;
    Plant plant;
  } cases[] = {
      {"file is a link to a file outside",
       [&](auto& g, auto& o) { std::filesystem::create_symlink(o / "victim", g / files[0].path); }},
      {"file is a hard link to a file outside",
       [&](auto& g, auto& o) { std::filesystem::create_hard_link(o / "victim", g / files[0].path); }},
      {"intact file hard-linked from outside",
       [&](auto& g, auto& o) {
         // The data is already right here, so a check of the content alone would leave the file in
         // place. The link count tested below requires a separate copy all the same.
         WriteFile(o / "twin", files[0].data);
         std::filesystem::create_hard_link(o / "twin", g / files[0].path);
       }},
      {"file is a named pipe", [&](auto& g, auto&) { ASSERT_EQ(::mkfifo((g / files[0].path).c_str(), 0644), 0); }},
      {"empty file is a link", [&](auto& g, auto& o) { std::filesystem::create_symlink(o / "victim", g / "empty.dat"); }},
      {"empty file is a pipe", [&](auto& g, auto&) { ASSERT_EQ(::mkfifo((g / "empty.dat").c_str(), 0644), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlantedInstall run(pkg, c.plant);
    const auto& game = run.game;
    const auto& outside = run.outside;
    const Error& err = run.err;
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(ReadFile(outside / "victim"), "outside, keep");
    // Just one of the cases creates "twin".
    if (std::filesystem::exists(outside / "twin")) {
      EXPECT_EQ(ReadFile(outside / "twin"), files[0].data);
    }
    for (const FileSpec& f : files) {
      struct stat st;
      // lstat looks at the name itself; stat would follow a leftover link and report the regular
      // file behind it.
      ASSERT_EQ(::lstat((game / f.path).c_str(), &st), 0) << f.path;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << f.path;
      // A count of 1 means no other name shares this file's data, so a later write in the folder
      // cannot reach a file outside it.
      EXPECT_EQ(st.st_nlink, 1u) << f.path;
      EXPECT_EQ(ReadFile(game / f.path), f.data) << f.path;
    }
  }
}

// What no retry can mend ends the task with the system's error after a
// request or two, instead of being asked for again and again; nothing
// outside the folder changes.
TEST(ContentPipelineAttackTest, PermanentDiskErrorsEndTheTask) {
  auto files = SampleFiles();  // a.bin, sub/b.txt, sub/deeper/c.bin, empty.dat, d.bin
  Package pkg = BuildPackage(files, kChunk);
  struct Case {
    const char* name;
    Plant plant;
    // The errno value that must be found inside the returned error.
    int code;
  } cases[] = {
      {"a folder where the build has a file",
       [](auto& g, auto&) { std::filesystem::create_directories(g / "a.bin" / "x"); }, EISDIR},
      {"a folder where the build has an empty file",
       [](auto& g, auto&) { std::filesystem::create_directories(g / "empty.dat" / "x"); }, EISDIR},
      {"a file where the build has a folder", [](auto& g, auto&) { WriteFile(g / "sub", "x"); }, ENOTDIR},
      {"a folder that is a link to a folder outside",
       [](auto& g, auto& o) { std::filesystem::create_directory_symlink(o, g / "sub"); }, ELOOP},
      {"a deeper folder that is a link",
       [](auto& g, auto& o) {
         // Here "sub" is a real folder and the link sits one level lower, so checking just the
         // first part of a path would miss it and c.bin would land outside.
         std::filesystem::create_directories(g / "sub");
         std::filesystem::create_directory_symlink(o, g / "sub" / "deeper");
       },
       ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlantedInstall run(pkg, c.plant);
    const auto& outside = run.outside;
    const Error& err = run.err;
    ASSERT_TRUE(err);
    // Finds the system error inside the returned one. The pointer is null if there is none, hence
    // the ASSERT before its code is read.
    const SysError* sys = SysErrorOf(err);
    ASSERT_NE(sys, nullptr) << err.Text();
    EXPECT_EQ(sys->code, c.code) << err.Text();
    EXPECT_LE(run.http.Requests(), 3);
    std::vector<std::string> outside_now;
    for (auto& e : std::filesystem::recursive_directory_iterator(outside)) outside_now.push_back(e.path().string());
    // Had an install followed one of the links, b.txt or c.bin would show up in this list next to
    // "victim".
    EXPECT_EQ(outside_now, std::vector<std::string>{(outside / "victim").string()});
    EXPECT_EQ(ReadFile(outside / "victim"), "outside, keep");
  }
}

// A file whose data keeps failing neither holds back the files that share
// its range nor is asked for ten times a second.
TEST(ContentPipelineAttackTest, AFileThatKeepsFailingBacksOffAndDoesNotHoldBackItsNeighbours) {
  std::vector<FileSpec> files = {
      {"f1", RandomBytes(3000, 1)}, {"bad", RandomBytes(3000, 2)}, {"f3", RandomBytes(3000, 3)}};
  Package pkg = BuildPackage(files, kChunk);
  const MetaEntry& bad = pkg.meta.Entries[1];
  std::string contents = pkg.contents;
  // The damage is made in a copy of the contents, so each retry gets the same bad byte, while the
  // manifest still describes the good data.
  contents[bad.Chunks[0].PackOffset + bad.Chunks[0].SizeCompressed / 2] ^= 0x40;  // every time
  FakeHttp http;
  http.Serve(kUrl, contents);
  PipelineOptions o = Fast();
  o.group_window = std::chrono::milliseconds(200);  // all three come in one request first
  o.retry_delay_cap = std::chrono::milliseconds(300);
  TempDir dir;
  std::stop_source ctx;
  Error err;
  // err is written by this thread, so it may be read only after the join below.
  std::jthread run([&] { err = DecompressFiles(ctx.get_token(), http, nullptr, pkg.meta, dir.str(), kUrl, o); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // f3 lies behind the bad file in the contents, so its arrival shows that the failure did not
  // stop the rest of the range. The deadline keeps a broken pipeline from hanging the test.
  while (std::chrono::steady_clock::now() < deadline &&
         !(std::filesystem::exists(dir.path() / "f3") && ReadFile(dir.path() / "f3") == files[2].data)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Leaves time for retries to pile up: at 300 ms apart about five fit in here, at 10 ms apart
  // about 150.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ctx.request_stop();
  run.join();
  // The run was still trying when it was stopped. A wrong hash counts as worth retrying, unlike
  // the oversized window above, which ends the task.
  EXPECT_TRUE(err.Is<CancelError>()) << err.Text();
  EXPECT_EQ(ReadFile(dir.path() / "f1"), files[0].data);
  EXPECT_EQ(ReadFile(dir.path() / "f3"), files[2].data);
  // Immediately once, then at most every 300 ms: a handful of requests,
  // not the hundreds a 10 ms retry would make.
  EXPECT_LE(http.Requests(), 12);
}

TEST(ContentFileTest, FatalDiskErrorsAreRecognisedByCodeOnly) {
  struct Case {
    Error err;
    bool fatal;
  };
  const Case cases[] = {
      {MakeSysError("write", "x", ENOSPC), true},
      {MakeSysError("open", "x", EACCES), true},
      {MakeSysError("open", "x", ENAMETOOLONG), true},
      {MakeSysError("open", "x", EISDIR), true},
      {MakeSysError("open", "x", ELOOP), true},
      {MakeSysError("open", "x", EROFS), true},
      {MakeSysError("write", "x", EIO), false},
      {MakeSysError("open", "x", ENOENT), false},
      {Error("There is not enough space on the disk."), false},  // only a code counts
      {Error("invalid chunk hash"), false},
      {Error(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsFatalDiskError(c.err), c.fatal) << c.err.Text();
    // Adding context to an error must not hide its code from the check, nor make a harmless error
    // fatal.
    EXPECT_EQ(IsFatalDiskError(c.err.Wrap("download")), c.fatal) << c.err.Text();
  }
}

}  // namespace
}  // namespace nubrix::pack

namespace nubrix::pack {
namespace {

// Keeps every log line's format, so tests can look for the pipeline's lines.
class FormatLog : public log::Logger {
 public:
  // Stores the format string without its arguments or level, so a test can look for a fixed text
  // whatever values were logged. The lock is needed because the pipeline may log from several
  // threads.
  void Write(uint8_t level, std::string_view format, std::span<const FmtArg>) override {
    std::lock_guard lk(mu_);
    lines_.emplace_back(format);
  }
  // Counts lines whose whole format equals the argument; a part of a line does not match.
  int Count(std::string_view format) {
    std::lock_guard lk(mu_);
    return static_cast<int>(std::count(lines_.begin(), lines_.end(), format));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST(ContentPipelineTest, ManyFailuresWithoutProgressSwitchProblemModeOn) {
  // Static, so the logger is added once per process even if the test is repeated. The raw pointer
  // relies on the process log keeping its shared pointer.
  static auto* capture = [] {
    auto l = std::make_shared<FormatLog>();
    log::Process().Add(l);
    return l.get();
  }();
  std::vector<FileSpec> files;
  for (int i = 0; i < 5; ++i) files.push_back({"f" + std::to_string(i), RandomBytes(2000, i)});
  Package pkg = BuildPackage(files, kChunk);
  FakeHttp http;
  http.Serve(kUrl, pkg.contents);
  // Every request fails until well after the first supervisor tick.
  auto start = std::chrono::steady_clock::now();
  // The faults end by time and not by request number, because with no retry delay the number of
  // requests made before a tick cannot be foreseen. 1200 ms leaves room for the ticks at 500 and
  // 1000 ms.
  http.SetFaults([&](int) {
    return std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1200) ? Fault::kStatus500
                                                                                       : Fault::kNone;
  });
  PipelineOptions o;
  o.group_window = std::chrono::milliseconds(1);
  o.supervisor_tick = std::chrono::milliseconds(500);
  o.retry_delay_cap = std::chrono::milliseconds(0);  // as fast as failures come
  TempDir dir;
  std::stop_source ctx;
  // The run still has to succeed: the problem is reported in the log, and the files arrive once
  // the server recovers.
  ASSERT_FALSE(DecompressFiles(ctx.get_token(), http, nullptr, pkg.meta, dir.str(), kUrl, o));
  ExpectSameTree(files, dir);
  EXPECT_GE(capture->Count("Download problems have begun"), 1);
}

}  // namespace
}  // namespace nubrix::pack
