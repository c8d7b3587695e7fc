// The preflight of a task and the chunks it copies from the PC instead of
// fetching, through the download worker on an in-memory service.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "distribution/preflight.h"
#include "harness.h"
#include "../pack/patch_test_step.h"
#include "base/sys_error.h"

namespace nubrix::distribution {
namespace {

using pack::testing::BuildPackage;
using pack::testing::FileSpec;
using pack::testing::Package;
using pack::testing::RandomBytes;
using pack::testing::ReadFile;
using pack::testing::TempDir;
using pack::testing::WriteFile;
using testing::FakeHttp;
using testing::ServeBuild;
namespace fs = std::filesystem;

// The first two tests build their packages with this chunk size and mostly use file sizes that are
// whole multiples of it, so expected costs can be written as chunk counts.
constexpr uint32_t kChunk = 16384;
constexpr uint16_t kPid = 9;

// The environment keeps a pointer to `http`, so the service must outlive every task run with it.
// The short intervals keep the tests quick. `free_space` stays an empty function unless a test
// wants to dictate the disk's free bytes.
Environment Env(FakeHttp& http, std::function<Result<uint64_t>(const std::string&)> free_space = {}) {
  Environment env;
  env.download_base_url = [] { return std::string(testing::kBase); };
  env.branch = [] { return std::string("pr"); };
  env.os_id = "linux";
  env.arch_id = "amd64";
  env.http = &http;
  env.progress_interval = std::chrono::milliseconds(20);
  env.pipeline.group_window = std::chrono::milliseconds(20);
  env.pipeline.supervisor_tick = std::chrono::milliseconds(200);
  env.free_space = std::move(free_space);
  return env;
}

// Runs one task of the download worker (or the patch worker) to its end;
// its error.
Error RunTask(const Environment& env, uint8_t action, const fs::path& dir, std::string current, std::string target,
              uint16_t pid = kPid) {
  Subject s;
  s.Action = action;
  s.Pid = pid;
  s.Location = dir.string();
  s.CurrentId = std::move(current);
  s.TargetId = std::move(target);
  // Starts as an error, so a worker that returns without reporting an end fails the test instead
  // of passing as a success. The callback writes to this local, which is read as soon as `execute`
  // returns.
  Error out = Error("done never called");
  (action == ActionUpdate ? NewPatchWorker(env) : NewDownloadWorker(env))->execute(std::stop_token(), s, [](const Status&) {}, [&](const Error& e) { out = e; });
  return out;
}

// Compressed bytes served from the contents of `build`.
uint64_t Fetched(FakeHttp& http, const std::string& build) {
  // Only the `kPid` contents file counts, so manifests do not add to the sum. The update test runs
  // under another pid and adds up its ranges itself.
  const std::string url = std::string(testing::kBase) + "/" + std::to_string(kPid) + "/" + build + "/linux-amd64.contents";
  uint64_t n = 0;
  for (const pack::testing::ServedRange& r : http.Ranges()) {
    // `end` is exclusive. Ranges are added without merging, so a byte served twice counts twice
    // and a needless refetch would show.
    if (r.url == url) n += r.end - r.begin;
  }
  return n;
}

void WriteTree(const fs::path& dir, const std::vector<FileSpec>& files) {
  for (const FileSpec& f : files) WriteFile(dir / f.path, f.data);
}

// The plan is computed first, on the untouched folder, and then the real task runs; the bytes the
// service handed out must equal the planned download.
TEST(PreflightTest, ACheckTowardsANewBuildCopiesRenamedMovedAndDuplicateFilesFetchesWhatThePreflightSaidAndDropsTheOldNames) {
  // Five whole chunks and a short one of 100 bytes, 82020 in all, so copying must also handle a
  // last chunk that is not full.
  const std::string big = RandomBytes(5 * kChunk + 100, 1);
  const std::string level = RandomBytes(4 * kChunk, 2);
  std::string level2 = level;
  // Offset 32773 lies in the chunk with index 2 (32768 to 49151). Flipping a bit guarantees a
  // difference whatever the random byte was, and the length stays the same.
  level2[2 * kChunk + 5] ^= 0x40;  // its third chunk changes in place
  const std::string tail = RandomBytes(3 * kChunk, 3);
  std::vector<FileSpec> b1 = {{"data/big.pak", big}, {"data/level.bin", level}, {"old/tail.bin", tail}};
  std::vector<FileSpec> b2 = {{"data/renamed.pak", big},           // renamed
                              {"data/level.bin", level2},          // changed in place
                              {"moved/here/tail.bin", tail},       // its folder moved
                              {"copy/of/big.pak", big},            // the same content twice
                              {"new.bin", RandomBytes(20000, 4)},  // new
                              {"empty", ""}};
  Package p1 = BuildPackage(b1, kChunk), p2 = BuildPackage(b2, kChunk);
  p2.meta.Info.Id = "b2";
  FakeHttp http;
  ServeBuild(http, kPid, "b1", p1.meta, p1.contents);
  ServeBuild(http, kPid, "b2", p2.meta, p2.contents);
  TempDir dir;
  WriteTree(dir.path(), b1);

  ContentPlan plan = PlanContent(dir.path().string(), p2.meta, &p1.meta);
  // Fetched: the chunk changed in place (the one behind it stays) and the
  // new file. Copied: every other byte that is written.
  const auto& lv = p2.meta.Entries[1].Chunks;
  // The indexes follow the order of `b2`: 1 is data/level.bin and 4 is new.bin. Reordering that
  // list means changing them too.
  const uint64_t want_fetch = lv[2].SizeCompressed + p2.meta.Entries[4].SizeCompressed;
  EXPECT_EQ(plan.cost.download, want_fetch);
  // 2 * 82020 + 49152 = 213192 bytes. The three unchanged chunks of level.bin already lie where
  // they belong, so they count neither as reused nor as written.
  EXPECT_EQ(plan.cost.reused, 2 * big.size() + tail.size());
  EXPECT_EQ(plan.cost.write, 2 * big.size() + tail.size() + kChunk + 20000);
  // Less than the written bytes by one chunk: level.bin keeps its size, so its changed chunk needs
  // no new room. The old big.pak and tail.bin are not deducted, although the task drops them in
  // the end.
  EXPECT_EQ(plan.cost.space, 2 * big.size() + tail.size() + 20000);

  // A file the old build listed that was changed since stays.
  WriteFile(dir.path() / "old/mine.txt", "");
  // The old manifest now lists seven bytes for this path while the disk holds an empty file, so
  // the content no longer matches and the clean-up must leave it alone.
  b1.push_back({"old/mine.txt", "planted"});
  p1 = BuildPackage(b1, kChunk);
  ServeBuild(http, kPid, "b1", p1.meta, p1.contents);

  ASSERT_FALSE(RunTask(Env(http), ActionCheck, dir.path(), "b1", "b2"));
  // The files of b2, and of b1 only the one that was not b1's any more.
  pack::testing::Files want = {{"old/mine.txt", ""}};
  for (const FileSpec& f : b2) want[f.path] = f.data;
  EXPECT_EQ(pack::testing::ReadTree(dir.path()), want);
  EXPECT_FALSE(fs::exists(dir.path() / "data/big.pak"));
  EXPECT_EQ(Fetched(http, "b2"), want_fetch);
  EXPECT_EQ(Fetched(http, "b1"), 0u);
}

// Each case runs twice on the same folder, first one step short of the planned space and then with
// exactly that much, which pins the limit from both sides.
TEST(PreflightTest, ATaskOneChunkShortOfItsFreeSpaceEndsBeforeWritingWithTheNoSpaceError) {
  std::vector<FileSpec> b1 = {{"game.bin", RandomBytes(6 * kChunk, 5)}, {"data/a.txt", std::string(3 * kChunk, 'a')}};
  Package p1 = BuildPackage(b1, kChunk);
  FakeHttp http;
  ServeBuild(http, kPid, "b1", p1.meta, p1.contents);
  struct Case {
    const char* name;
    uint8_t action;
    bool partly_there;  // half of game.bin on disk already
  };
  for (const Case& c : {Case{"download", ActionDownload, false}, Case{"check", ActionCheck, true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path game = dir.path() / "game";
    if (c.partly_there) WriteFile(game / "game.bin", b1[0].data.substr(0, 3 * kChunk));
    const uint64_t need = PlanContent(game.string(), p1.meta, nullptr).cost.space;
    // Nine chunks for an empty folder. With half of game.bin there, it grows by three and a.txt
    // adds three, so six.
    EXPECT_EQ(need, c.partly_there ? 6 * kChunk : 9 * kChunk);
    uint64_t free = need - kChunk;
    // Captures `free` by reference, so raising it below changes what the second run sees.
    auto free_space = [&](const std::string&) -> Result<uint64_t> { return free; };
    // The cases share one service, so only the difference in requests tells what this run asked
    // for.
    const int before = http.Requests();
    Error err = RunTask(Env(http, free_space), c.action, game, "", "b1");
    EXPECT_TRUE(IsNoSpace(err)) << err.Text();
    EXPECT_EQ(http.Requests(), before + 1);  // the manifest only
    EXPECT_FALSE(fs::exists(game / "data"));
    // The refused download must not even create the game folder, while the check leaves the
    // existing one in place.
    EXPECT_EQ(fs::exists(game), c.partly_there);
    if (c.partly_there) {
      EXPECT_EQ(fs::file_size(game / "game.bin"), 3 * kChunk);
    }

    free = need;  // exactly enough
    ASSERT_FALSE(RunTask(Env(http, free_space), c.action, game, "", "b1"));
    for (const FileSpec& f : b1) EXPECT_EQ(ReadFile(game / f.path), f.data) << f.path;
  }

  SCOPED_TRACE("update");
  namespace pt = pack::testing;
  pt::Files from = {{"game.exe", RandomBytes(20000, 6)}};
  pt::Files to = {{"game.exe", RandomBytes(21000, 7)}, {"more.bin", RandomBytes(3 * 4096, 8)}};
  pt::Step step = pt::MakeStep("b1", from, "b2", to);
  pt::ServeStep(http, step);
  TempDir dir;
  pt::WriteTree(dir.path(), from);
  const uint64_t need = PlanPatch({pack::PatchEntry{pack::PatchDescription{"b1", "b2", ""}, step.meta}}).space;
  // 33288 bytes. The old game.exe is not deducted, because it is still there while its patched
  // copy is written.
  EXPECT_EQ(need, 21000 + 3 * 4096);  // the new file and the temporary patched file
  uint64_t free = need - 4096;
  auto free_space = [&](const std::string&) -> Result<uint64_t> { return free; };
  Error err = RunTask(Env(http, free_space), ActionUpdate, dir.path(), "b1", "b2", pt::kPatchPid);
  EXPECT_TRUE(IsNoSpace(err)) << err.Text();
  EXPECT_EQ(pt::ReadTree(dir.path()), from);
  free = need;
  ASSERT_FALSE(RunTask(Env(http, free_space), ActionUpdate, dir.path(), "b1", "b2", pt::kPatchPid));
  EXPECT_EQ(pt::ReadTree(dir.path()), to);
}

TEST(PreflightTest, AnUpdateStepCopiesANewFileFromARenamedOneAndFetchesWhatThePreflightSaid) {
  namespace pt = pack::testing;
  const std::string moved = RandomBytes(30000, 2);
  pt::Files b1 = {{"game.exe", RandomBytes(20000, 1)}, {"old/name.pak", moved}};
  pt::Files b2 = {{"game.exe", RandomBytes(21000, 3)}, {"new/name.pak", moved}, {"fresh.bin", RandomBytes(5000, 4)}};
  pt::Step step = pt::MakeStep("b1", b1, "b2", b2);
  FakeHttp http;
  pt::ServeStep(http, step);
  // The installed build's manifest, which tells where its chunks lie.
  Package p1 = BuildPackage({{"game.exe", b1["game.exe"]}, {"old/name.pak", moved}}, 4096);
  http.Serve(pt::BuildUrl("b1", "linux-amd64.meta"), pt::CompressedMeta(p1.meta));
  TempDir dir;
  pt::WriteTree(dir.path(), b1);

  pack::ChunkSeed seed;
  // Reads the folder, so the old tree has to be written first.
  SeedFromDisk(dir.path().string(), p1.meta, seed);
  pack::PatchEntry chain{pack::PatchDescription{"b1", "b2", ""}, step.meta};
  const Preflight cost = PlanPatch({chain}, &seed);
  // Picks fresh.bin by path, so the test does not depend on the order of the step's new entries.
  const uint64_t fresh = step.meta.NewEntries[0].Path == "fresh.bin" ? step.meta.NewEntries[0].SizeCompressed
                                                                       : step.meta.NewEntries[1].SizeCompressed;
  EXPECT_EQ(cost.download, step.meta.PatchEntries[0].DiffSize + fresh);
  // 20000 + 30000: the old game.exe that the diff is applied to counts as reused, as does the
  // renamed file's content.
  EXPECT_EQ(cost.reused, 20000 + moved.size());
  EXPECT_EQ(cost.write, 21000 + moved.size() + 5000);

  ASSERT_FALSE(RunTask(Env(http), ActionUpdate, dir.path(), "b1", "b2", pt::kPatchPid));
  EXPECT_EQ(pt::ReadTree(dir.path()), b2);
  uint64_t fetched = 0;
  for (const pt::ServedRange& r : http.Ranges()) {
    // A step's contents are served under the build it starts from, hence b1 and not b2.
    if (r.url == pt::BuildUrl("b1", "linux-amd64-patch.contents")) fetched += r.end - r.begin;
  }
  EXPECT_EQ(fetched, cost.download);
}

}  // namespace
}  // namespace nubrix::distribution
