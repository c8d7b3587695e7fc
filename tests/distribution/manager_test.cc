#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "distribution/status_reporter.h"
#include "harness.h"
#include "pack/content/content_file.h"
#include "../pack/patch_test_step.h"

namespace nubrix::distribution {
namespace {

using pack::testing::BuildPackage;
using pack::testing::Fault;
using pack::testing::FileSpec;
using pack::testing::Package;
using pack::testing::RandomBytes;
using pack::testing::ReadFile;
using pack::testing::TempDir;
using pack::testing::WriteFile;
using testing::Harness;
using testing::ServeBuild;

std::vector<FileSpec> Files() {
  return {{"bin/game.bin", RandomBytes(70000, 1)},
          {"data/level.txt", std::string(50000, 'l')},
          {"empty", ""}};
}

Subject Make(uint8_t action, uint16_t pid, const std::filesystem::path& loc, std::string target) {
  Subject s;
  s.Action = action;
  s.Pid = pid;
  s.Location = loc.string();
  s.TargetId = std::move(target);
  return s;
}

TEST(DistributionManagerTest, DownloadsABuildThenCheckRepairsItAndCleansTheConfiguration) {
  metrics::ResetSendQueueForTest();
  auto telemetry = metrics::InitSendQueue();
  auto files = Files();
  Package pkg = BuildPackage(files, 16384);
  Harness h;
  ServeBuild(h.http, 5, "b1", pkg.meta, pkg.contents);
  TempDir dir;
  auto game = dir.path() / "game";

  Subject dl = Make(ActionDownload, 5, game, "b1");
  h.Request(dl);
  auto done = h.NextDone();
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, dl);
  for (auto& f : files) EXPECT_EQ(ReadFile(game / f.path), f.data) << f.path;
  EXPECT_FALSE(h.manager().ExistsTask(5));

  std::string flipped = files[0].data;
  flipped[40000] ^= 0x20;
  WriteFile(game / files[0].path, flipped);
  WriteFile(game / "nbrx-cfg" / "config.json", "{}");
  Subject check = Make(ActionCheck, 5, game, "b1");
  h.Request(check);
  ASSERT_TRUE(h.NextDone());
  EXPECT_EQ(ReadFile(game / files[0].path), files[0].data);
  EXPECT_FALSE(std::filesystem::exists(game / "nbrx-cfg" / "config.json"));

  std::vector<std::string> sent;
  // "download-stop" follows the task's end report.
  while (sent.size() < 4) {
    auto m = telemetry->PopFor(std::chrono::seconds(30), {});
    if (!m) break;
    sent.push_back(*m);
  }
  // A task's "download-stop" may follow the next task's start.
  std::vector<std::string> want = {
      R"({"action":"download-start","data":{"pid":5}})", R"({"action":"download-start","data":{"pid":5}})",
      R"({"action":"download-stop","data":{"pid":5}})", R"({"action":"download-stop","data":{"pid":5}})"};
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, want);
  EXPECT_EQ(sent.size(), 4u);
  metrics::ResetSendQueueForTest();
}

// Files of the folder below `root`, sorted, '/' separated.
std::vector<std::string> FilesIn(const std::filesystem::path& root) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_directory()) out.push_back(std::filesystem::relative(e.path(), root).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The check after an update from b1 to b2 failed: the folder becomes b2,
// b1's files that b2 dropped go when they are still b1's, and the player's
// own files stay, also one under the name of a dropped file that the
// player has changed. A patch's temporary file left by a kill goes too.
TEST(DistributionManagerTest, CheckAfterAFailedUpdateLeavesTheTargetAndThePlayersFiles) {
  const std::vector<FileSpec> b1 = {{"game.bin", RandomBytes(70000, 1)}, {"old/dropped.bin", RandomBytes(9000, 2)},
                                    {"old/also.bin", "also"}, {"edited.cfg", "as built"}, {"empty.txt", ""}};
  const std::vector<FileSpec> b2 = {{"game.bin", RandomBytes(70000, 3)}, {"new/added.bin", RandomBytes(5000, 4)}};
  Package p1 = BuildPackage(b1, 16384), p2 = BuildPackage(b2, 16384);
  Harness h;
  ServeBuild(h.http, 9, "b1", p1.meta, p1.contents);
  ServeBuild(h.http, 9, "b2", p2.meta, p2.contents);
  TempDir dir;
  const auto game = dir.path() / "g";
  for (const FileSpec& f : b1) WriteFile(game / f.path, f.data);
  WriteFile(game / "edited.cfg", "the player's own settings");
  WriteFile(game / "old" / "notes.txt", "mine");
  WriteFile(game / "game.bin.patched", "half a patch");
  Subject check = Make(ActionCheck, 9, game, "b2");
  check.CurrentId = "b1";
  h.Request(check);
  ASSERT_TRUE(h.NextDone());
  EXPECT_EQ(FilesIn(game), (std::vector<std::string>{"edited.cfg", "game.bin", "new/added.bin", "old/notes.txt"}));
  EXPECT_EQ(ReadFile(game / "game.bin"), b2[0].data);
  EXPECT_EQ(ReadFile(game / "edited.cfg"), "the player's own settings");

  // A check of the build the folder holds removes nothing of it.
  for (const FileSpec& f : b1) WriteFile(game / f.path, f.data);
  Subject same = Make(ActionCheck, 9, game, "b1");
  same.CurrentId = "b1";
  h.Request(same);
  ASSERT_TRUE(h.NextDone());
  for (const FileSpec& f : b1) EXPECT_EQ(ReadFile(game / f.path), f.data) << f.path;
  EXPECT_TRUE(std::filesystem::exists(game / "new" / "added.bin"));
}

TEST(DistributionManagerTest, OneTaskPerGameAndCancelledTasksFailWithCancelError) {
  auto files = Files();
  Package pkg = BuildPackage(files, 16384);
  Harness h;
  ServeBuild(h.http, 7, "b1", pkg.meta, pkg.contents);
  // The manifest arrives, every content request hangs.
  h.http.SetFaults([](int n) { return n == 0 ? Fault::kNone : Fault::kStall; });
  TempDir dir;
  WriteFile(dir.path() / "nbrx-cfg" / "config.json", "{}");
  Subject check = Make(ActionCheck, 7, dir.path(), "b1");
  h.Cancel(7);  // no task yet: nothing happens
  h.Request(check);
  // Wait until the task is running (its content request is pending).
  for (int i = 0; i < 3000 && h.http.Requests() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(h.http.Requests(), 2);
  EXPECT_TRUE(h.manager().ExistsTask(7));
  h.Request(Make(ActionRemove, 7, dir.path(), "b1"));  // dropped: a task runs
  h.Cancel(7);
  auto fail = h.NextFail();
  ASSERT_TRUE(fail);
  EXPECT_EQ(fail->Subject, check);
  EXPECT_TRUE(fail->Error.Is<CancelError>());
  EXPECT_EQ(fail->Error.Text(), "canceled");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nbrx-cfg" / "config.json"));

  // After the end a new request is accepted and completes.
  h.http.SetFaults(nullptr);
  h.Request(check);
  auto done = h.NextDone();
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, check);
  EXPECT_EQ(h.fail().size(), 0u);  // the dropped removal never ran
  for (auto& f : files) EXPECT_EQ(ReadFile(dir.path() / f.path), f.data);
}

// The number of range requests in flight is the user's, asked when a task
// starts: every content response waits until that many are open at once,
// so fewer (the setting lost on the way) or more (no bound) show.
TEST(DistributionManagerTest, ATaskKeepsTheUsersNumberOfRangesInFlight) {
  std::vector<FileSpec> files;
  for (int i = 0; i < 10; ++i) files.push_back({"f" + std::to_string(i), RandomBytes(3000, 40 + i)});
  Package pkg = BuildPackage(files, 1024);
  for (size_t ranges : {size_t{1}, size_t{3}, size_t{6}}) {
    SCOPED_TRACE(ranges);
    Harness h(SystemClockPtr(), {}, [ranges](Environment& env) {
      env.ranges_in_flight = [ranges] { return ranges; };
      env.pipeline.max_range_bytes = 1;  // a request per file
    });
    ServeBuild(h.http, 9, "b1", pkg.meta, pkg.contents);
    h.http.HoldUntilOpen(std::string(testing::kBase) + "/9/b1/linux-amd64.contents", static_cast<int>(ranges),
                         std::chrono::seconds(5));
    TempDir dir;
    h.Request(Make(ActionDownload, 9, dir.path() / "game", "b1"));
    ASSERT_TRUE(h.NextDone());
    EXPECT_EQ(h.http.MostOpen(), static_cast<int>(ranges));
    for (auto& f : files) EXPECT_EQ(ReadFile(dir.path() / "game" / f.path), f.data) << f.path;
  }
}

// A task cancelled and its manager destroyed right away: every worker
// thread is joined before the manager goes (ThreadSanitizer and
// AddressSanitizer run this from scripts/sanitize.sh).
TEST(DistributionManagerTest, ADownloadCancelledAndTheManagerDestroyedAtOnceLeavesNothingBehind) {
  auto files = Files();
  Package pkg = BuildPackage(files, 16384);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    auto start = std::chrono::steady_clock::now();
    {
      Harness h;
      ServeBuild(h.http, 7, "b1", pkg.meta, pkg.contents);
      h.http.SetFaults([](int n) { return n == 0 ? Fault::kNone : Fault::kStall; });
      h.Request(Make(ActionDownload, 7, dir.path(), "b1"));
      // Some rounds cancel a running task, some one that is just starting.
      if (round % 2) {
        for (int i = 0; i < 3000 && h.http.Requests() < 2; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      h.Cancel(7);
    }
    // Far below the agent's 10 s shutdown limit: nothing waits by design.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

// Memory that runs out inside a task ends that task, not the agent.
TEST(DistributionManagerTest, AnAllocationFailureEndsTheTaskOnly) {
  auto files = Files();
  Package pkg = BuildPackage(files, 16384);
  Harness h;
  ServeBuild(h.http, 9, "b1", pkg.meta, pkg.contents);
  h.http.SetFaults([](int n) { return n == 0 ? Fault::kOutOfMemory : Fault::kNone; });
  TempDir dir;
  Subject download = Make(ActionDownload, 9, dir.path(), "b1");
  h.Request(download);
  auto fail = h.NextFail();
  ASSERT_TRUE(fail);
  EXPECT_EQ(fail->Error.Text(), "out of memory");
  h.Request(download);
  ASSERT_TRUE(h.NextDone());
  for (auto& f : files) EXPECT_EQ(ReadFile(dir.path() / f.path), f.data);
}

TEST(DistributionManagerTest, BadManifestsFailBeforeAnyFileIsTouched) {
  Package good = BuildPackage(Files(), 16384);
  struct Case {
    const char* name;
    std::function<void(pack::Meta&)> spoil;
    std::string raw;  // served instead of the manifest when set
    const char* want_prefix;
  };
  std::vector<Case> cases = {
      {"parent traversal", [](pack::Meta& m) { m.Entries[0].Path = "../../outside.bin"; }, "", "invalid manifest"},
      {"absolute path", [](pack::Meta& m) { m.Entries[0].Path = "/etc/passwd"; }, "", "invalid manifest"},
      {"drive letter", [](pack::Meta& m) { m.Entries[0].Path = "C:/x.bin"; }, "", "invalid manifest"},
      {"same path twice", [](pack::Meta& m) { m.Entries[1].Path = m.Entries[0].Path; }, "", "invalid manifest"},
      {"overlapping chunks",
       [](pack::Meta& m) {
         for (auto& c : m.Entries[1].Chunks) c.PackOffset -= 10;
       },
       "", "invalid manifest"},
      {"sizes disagree", [](pack::Meta& m) { m.Entries[0].SizeUncompressed += 1; }, "", "invalid manifest"},
      {"not a compressed stream", nullptr, "garbage bytes", ""},
      {"truncated stream", nullptr, testing::Compressed(good.meta).substr(0, 40), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    pack::Meta meta = good.meta;
    if (c.spoil) c.spoil(meta);
    ServeBuild(h.http, 9, "b1", meta, good.contents);
    if (!c.raw.empty()) h.http.Serve(std::string(testing::kBase) + "/9/b1/linux-amd64.meta", c.raw);
    TempDir dir;
    auto game = dir.path() / "game";
    h.Request(Make(ActionDownload, 9, game, "b1"));
    auto fail = h.NextFail();
    ASSERT_TRUE(fail);
    EXPECT_TRUE(fail->Error);
    EXPECT_EQ(fail->Error.Text().rfind(c.want_prefix, 0), 0u) << fail->Error.Text();
    EXPECT_FALSE(std::filesystem::exists(game));
    EXPECT_EQ(h.http.Requests(), 1);  // the manifest only
  }
}

TEST(DistributionManagerTest, AnUpdateFollowsThePatchChain) {
  using pack::testing::Files;
  Files b1 = {{"game.exe", pack::testing::RandomBytes(20000, 1)}, {"old.txt", "x"}};
  Files b2 = {{"game.exe", pack::testing::RandomBytes(21000, 2)}, {"new.txt", "y"}};
  Harness h;
  pack::testing::ServeStep(h.http, pack::testing::MakeStep("b1", b1, "b2", b2));
  TempDir dir;
  pack::testing::WriteTree(dir.path(), b1);
  // Left by an update killed before: gone once this one has run.
  WriteFile(dir.path() / "new.txt.patched", "half");
  WriteFile(dir.path() / ".nbrx-recover.patched" / "game.exe", "half");
  Subject update = Make(ActionUpdate, pack::testing::kPatchPid, dir.path(), "b2");
  update.CurrentId = "b1";
  h.Request(update);
  auto done = h.NextDone();
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, update);
  EXPECT_EQ(pack::testing::ReadTree(dir.path()), b2);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".nbrx-recover.patched"));
}

TEST(DistributionManagerTest, AnUpdateThatCannotFitFailsBeforeWriting) {
  using pack::testing::Files;
  Files b1 = {{"game.exe", pack::testing::RandomBytes(20000, 1)}};
  Files b2 = {{"game.exe", pack::testing::RandomBytes(21000, 2)}};
  Harness h;
  pack::testing::Step step = pack::testing::MakeStep("b1", b1, "b2", b2);
  step.meta.PatchEntries[0].TargetSize = uint64_t{1} << 55;  // far more than any disk
  pack::testing::ServeStep(h.http, step);
  TempDir dir;
  pack::testing::WriteTree(dir.path(), b1);
  Subject update = Make(ActionUpdate, pack::testing::kPatchPid, dir.path(), "b2");
  update.CurrentId = "b1";
  h.Request(update);
  auto fail = h.NextFail();
  ASSERT_TRUE(fail);
  EXPECT_TRUE(IsNoSpace(fail->Error)) << fail->Error.Text();
  EXPECT_EQ(pack::testing::ReadTree(dir.path()), b1);
  // The description, the patch manifest and the installed build's manifest
  // only.
  EXPECT_EQ(h.http.Requests(), 3);
}

TEST(StatusReporterTest, StatusFollowsTheAggregatorSnapshot) {
  struct Case {
    pack::Progress p;
    float interval;
    Status want;
  };
  auto P = [](float total, float speed, uint64_t receive) {
    pack::Progress p;
    p.Total = total;
    p.TotalSpeed = speed;
    p.ReceiveSpeed = receive;
    return p;
  };
  const Case cases[] = {
      {P(0.5f, 0.0f, 1000), 1.0f, {0.5f, 0, 1000}},    // no movement: no ETA
      {P(0.5f, 0.1f, 1000), 1.0f, {0.5f, 5, 1000}},
      {P(0.25f, 0.25f, 3000), 2.0f, {0.25f, 1, 1500}},  // per-second figures
      {P(1.0f, 0.5f, 0), 1.0f, {1.0f, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusFromProgress(c.p, c.interval), c.want);
}

}  // namespace
}  // namespace nubrix::distribution
