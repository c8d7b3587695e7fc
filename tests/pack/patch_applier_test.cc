/*
 * Runs the patcher and its chain finder against a fake HTTP server and compares the resulting
 * folder with the expected set of files. A step is made from two file maps, before and after, and
 * served; where a test needs a fallback, the whole target build is served as well. An update first
 * downloads the descriptions and manifests of the chain, then patches the content, in that order.
 * Each test sets up its own server and temporary folders, so none depends on another. The later
 * cases add planted links, network faults, cancellation and broken chains.
 */
#include "pack/patch/patch_applier.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "patch_test_step.h"

namespace nubrix::pack {
namespace {

using namespace testing;  // NOLINT: test helpers
namespace fs = std::filesystem;

// The system and architecture given here make up the linux-amd64 prefix of the file names that the
// tests serve and count.
PatchLocation Where() { return PatchLocation{kPatchBase, "linux", "amd64", kPatchPid}; }

// Shortens the timers to 20 and 200 milliseconds so that small updates do not spend their time
// waiting. The other options keep their defaults.
PatchOptions Fast() {
  PatchOptions o;
  o.pipeline.group_window = std::chrono::milliseconds(20);
  o.pipeline.supervisor_tick = std::chrono::milliseconds(200);
  o.progress_interval = std::chrono::milliseconds(20);
  return o;
}

// Requests whose URL ends with `suffix`.
int RequestsTo(FakeHttp& http, const std::string& suffix) {
  int n = 0;
  for (const ServedRange& r : http.Ranges()) {
    // The length is compared first because the unsigned subtraction would wrap for a shorter URL.
    // As a suffix, "linux-amd64.contents" does not match "linux-amd64-patch.contents", so whole
    // builds and patches are counted apart, while ".contents" counts both.
    if (r.url.size() >= suffix.size() && r.url.compare(r.url.size() - suffix.size(), suffix.size(), suffix) == 0) ++n;
  }
  return n;
}

// Looks at the last extension only, so f.bin.patched is found. The iterator does not descend into
// linked folders by default.
bool AnyPatchedLeft(const fs::path& root) {
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().extension() == ".patched") return true;
  }
  return false;
}

// Makes a new Patcher for each call, so a second run knows only what the first left on disk. A
// failed discovery returns before any content is touched. Success is an error with empty text,
// which is why callers compare Text() with "" and get the message printed on failure.
Error RunUpdate(FakeHttp& http, const TempDir& dir, const std::string& from, const std::string& to,
                std::stop_token st = {}, CountingProgress* progress = nullptr) {
  Patcher p(st, progress, http, Where(), from, to, dir.str(), Fast());
  if (Error err = p.DownloadMeta()) return err;
  return p.PatchContent();
}

// Has one file for each fate in Next: changed, left alone (data/same.pak) and removed
// (old/gone.txt).
Files Build1() {
  return {
      {"bin/game.exe", RandomBytes(30000, 1)},
      {"data/a.pak", RandomBytes(20000, 2)},
      {"data/same.pak", RandomBytes(9000, 3)},
      {"old/gone.txt", "bye"},
      {"cfg.ini", "volume=3\n"},
  };
}

// Takes the map by value, so the caller's older build stays intact for comparison. With seed 2,
// byte 200 of bin/game.exe flips and 500 bytes are added, data/a.pak keeps 15000 bytes and gets
// 2000 new ones, and data/new2.pak appears with 10002 bytes. seed * 100 must stay within
// bin/game.exe. Erasing a file that is already gone does nothing, so calls can be chained.
Files Next(Files f, uint32_t seed) {
  f["bin/game.exe"][seed * 100] ^= 0x11;
  f["bin/game.exe"] += RandomBytes(500, seed);
  f["data/a.pak"] = f["data/a.pak"].substr(0, 15000) + RandomBytes(2000, seed + 1);
  f["data/new" + std::to_string(seed) + ".pak"] = RandomBytes(10000 + seed, seed + 2);
  f["cfg.ini"] = "volume=" + std::to_string(seed) + "\n";
  f.erase("old/gone.txt");
  return f;
}

TEST(PatchUpdate, ChainOfThreeStepsEndsAtTheTargetAndARerunFetchesNoContents) {
  Files b1 = Build1(), b2 = Next(b1, 2), b3 = Next(b2, 3), b4 = Next(b3, 4);
  FakeHttp http;
  Step s1 = MakeStep("b1", b1, "b2", b2), s2 = MakeStep("b2", b2, "b3", b3), s3 = MakeStep("b3", b3, "b4", b4);
  for (const Step* s : {&s1, &s2, &s3}) ServeStep(http, *s);
  TempDir dir;
  WriteTree(dir.path(), b1);
  CountingProgress progress;
  ASSERT_EQ(RunUpdate(http, dir, "b1", "b4", {}, &progress).Text(), "");
  EXPECT_TRUE(ReadTree(dir.path()) == b4);
  EXPECT_FALSE(AnyPatchedLeft(dir.path()));
  // The expected time is a fixed value, so the update must have set it; a file merely written
  // during the test would carry the current time.
  EXPECT_EQ(fs::last_write_time(dir.path() / "cfg.ini"),
            fs::file_time_type(std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1700000100)))));
  // Patches were applied, not fetched whole: no build was asked for.
  EXPECT_EQ(RequestsTo(http, "linux-amd64.contents"), 0);
  EXPECT_GT(RequestsTo(http, "linux-amd64-patch.contents"), 0);

  // The last step again over the updated folder: every file is already in
  // its target state, so only the step's own files are read.
  int before = static_cast<int>(http.Ranges().size());
  ASSERT_EQ(RunUpdate(http, dir, "b3", "b4").Text(), "");
  auto ranges = http.Ranges();
  // Exactly two more requests for the one step, its description and its manifest, and the loop
  // checks that neither is for contents.
  ASSERT_EQ(ranges.size(), static_cast<size_t>(before) + 2);
  for (size_t i = before; i < ranges.size(); ++i) {
    EXPECT_EQ(ranges[i].url.find(".contents"), std::string::npos) << ranges[i].url;
  }
  EXPECT_TRUE(ReadTree(dir.path()) == b4);
}

// Covers two ways to lose the patch route: a patch whose result is wrong, and a local file that is
// neither the old nor the new version. Both must end as the target file.
TEST(PatchUpdate, FilesThatCannotBePatchedComeWholeFromTheTargetBuild) {
  Files b1 = Build1(), b2 = Next(b1, 2);
  Step s = MakeStep("b1", b1, "b2", b2);
  // Break the patch of data/a.pak: its result no longer has the target hash.
  for (const MetaPatchEntry& e : s.meta.PatchEntries) {
    // Changes one byte inside this entry's own slice of the patch contents, 40 bytes before its
    // end, so the other patches in the same file stay intact.
    if (e.Path == "data/a.pak") s.contents[e.DiffOffset + e.DiffSize - 40] ^= 0x7f;
  }
  FakeHttp http;
  ServeStep(http, s);
  ServeFullBuild(http, "b2", b2);
  TempDir dir;
  Files local = b1;
  local["bin/game.exe"] = "a file in neither state";
  WriteTree(dir.path(), local);
  ASSERT_EQ(RunUpdate(http, dir, "b1", "b2").Text(), "");
  EXPECT_TRUE(ReadTree(dir.path()) == b2);
  EXPECT_FALSE(AnyPatchedLeft(dir.path()));
  // Shows that the whole target build was really used, not just that the files came out right.
  EXPECT_GT(RequestsTo(http, "linux-amd64.contents"), 0);
}

// The damaged local file cannot be patched and the target build does not have it either, so no
// source is left and the update must report failure instead of success with a bad file.
TEST(PatchUpdate, UnpatchedFileMissingFromTheTargetBuildFailsThePatch) {
  Files b1 = Build1(), b2 = Next(b1, 2);
  Step s = MakeStep("b1", b1, "b2", b2);
  FakeHttp http;
  ServeStep(http, s);
  Files without = b2;
  without.erase("bin/game.exe");
  ServeFullBuild(http, "b2", without);
  TempDir dir;
  Files local = b1;
  local["bin/game.exe"] = "damaged";
  WriteTree(dir.path(), local);
  EXPECT_EQ(RunUpdate(http, dir, "b1", "b2").Text(), "fail patch");
  EXPECT_FALSE(AnyPatchedLeft(dir.path()));
}

TEST(PatchUpdate, StepWithOnlyRemovalsDownloadsNoContentsAndNeverLeavesTheFolder) {
  TempDir outside;
  WriteFile(outside.path() / "keep.txt", "precious");
  Files b1 = {{"a.txt", "a"}, {"sub/b.txt", "b"}, {"stay.txt", "s"}};
  Files b2 = {{"stay.txt", "s"}};
  Step s = MakeStep("b1", b1, "b2", b2);
  MetaPatchRemove link_itself, through_link;
  link_itself.Path = "planted";
  through_link.Path = "dirlink/keep.txt";
  // Neither path is in b1, so the two removals are added to the manifest by hand. One names a link
  // itself, the other a file reached through a linked folder.
  s.meta.RemoveEntries.push_back(link_itself);
  s.meta.RemoveEntries.push_back(through_link);
  FakeHttp http;
  ServeStep(http, s);
  TempDir dir;
  WriteTree(dir.path(), b1);
  fs::create_symlink(outside.path() / "keep.txt", dir.path() / "planted");
  fs::create_directory_symlink(outside.path(), dir.path() / "dirlink");
  // The removal behind the linked folder is skipped without an error: the step as a whole still
  // succeeds.
  ASSERT_EQ(RunUpdate(http, dir, "b1", "b2").Text(), "");
  EXPECT_EQ(RequestsTo(http, ".contents"), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "a.txt"));
  EXPECT_FALSE(fs::exists(dir.path() / "sub/b.txt"));
  EXPECT_FALSE(fs::is_symlink(dir.path() / "planted"));  // the link itself goes
  // Following dirlink would have deleted this file, and following planted would have removed the
  // target instead of the link.
  EXPECT_EQ(ReadFile(outside.path() / "keep.txt"), "precious");
  EXPECT_TRUE(fs::exists(dir.path() / "stay.txt"));
}

// Each case puts something unexpected where the patcher reads or writes. The update must still
// reach b2, and the file outside the folder must keep its bytes.
TEST(PatchUpdate, PlantedLinksAndPipesAreNeverFollowed) {
  Files b1 = {{"f.bin", RandomBytes(5000, 9)}, {"g.bin", RandomBytes(4000, 20)}};
  Files b2 = {{"f.bin", RandomBytes(6000, 10)}, {"g.bin", RandomBytes(4100, 21)}};
  struct Case {
    const char* name;
    std::function<void(const fs::path& game, const fs::path& outside)> plant;
  } cases[] = {
      {"link at the temporary name",
       [](const fs::path& game, const fs::path& outside) {
         // Opening the temporary name for writing through this link would overwrite the victim.
         fs::create_symlink(outside / "victim", game / "f.bin.patched");
       }},
      {"game file is a link to a file in its source state",
       [&](const fs::path& game, const fs::path& outside) {
         // The victim gets the right source bytes, so a hash check alone would accept it. Only
         // noticing the link itself keeps the update from going through it.
         WriteFile(outside / "victim", b1["f.bin"]);
         fs::remove(game / "f.bin");
         fs::create_symlink(outside / "victim", game / "f.bin");
       }},
      {"a folder at the temporary name (never replaced: the file comes whole instead)",
       [](const fs::path& game, const fs::path&) { fs::create_directory(game / "f.bin.patched"); }},
      {"game file is a pipe",
       [](const fs::path& game, const fs::path&) {
         fs::remove(game / "g.bin");
         // Opening a pipe for reading normally waits for a writer, and there is none, so a plain
         // open would hang the test. A failed ASSERT here leaves only the lambda, not the test.
         ASSERT_EQ(::mkfifo((game / "g.bin").c_str(), 0644), 0);
       }},
  };
  for (const Case& c : cases) {
    TempDir outside;
    WriteFile(outside.path() / "victim", "untouched");
    FakeHttp http;
    ServeStep(http, MakeStep("b1", b1, "b2", b2));
    // The planted cases can make a file impossible to patch, so the target build has to be there
    // to fetch it whole.
    ServeFullBuild(http, "b2", b2);
    TempDir dir;
    WriteTree(dir.path(), b1);
    c.plant(dir.path(), outside.path());
    // Read after planting, since one case rewrites the victim; the text written above would be the
    // wrong reference there.
    const std::string victim = ReadFile(outside.path() / "victim");
    ASSERT_EQ(RunUpdate(http, dir, "b1", "b2").Text(), "") << c.name;
    EXPECT_TRUE(ReadTree(dir.path()) == b2) << c.name;
    EXPECT_EQ(ReadFile(outside.path() / "victim"), victim) << c.name;
    EXPECT_FALSE(fs::is_symlink(dir.path() / "f.bin.patched")) << c.name;
    // is_symlink looks at the name itself, not its target, so a link left in place would be seen
    // even if it led to correct data.
    EXPECT_FALSE(fs::is_symlink(dir.path() / "f.bin")) << c.name;
  }
}

TEST(PatchUpdate, NetworkFaultsLeaveOldOrNewFilesAndTheNextRunFinishes) {
  Files b1 = Build1(), b2 = Next(b1, 2);
  struct Case {
    const char* name;
    Fault fault;
  } cases[] = {
      {"dropped connection", Fault::kDropMidBody},
      {"wrong length", Fault::kWrongLength},
      {"server error", Fault::kStatus500},
      {"damaged byte", Fault::kCorruptByte},
  };
  for (const Case& c : cases) {
    FakeHttp http;
    Step s = MakeStep("b1", b1, "b2", b2);
    ServeStep(http, s);
    ServeFullBuild(http, "b2", b2);
    TempDir dir;
    WriteTree(dir.path(), b1);
    // Does not use RunUpdate, because the faults have to be switched on between the two calls.
    Patcher p({}, nullptr, http, Where(), "b1", "b2", dir.str(), Fast());
    // Faults only after discovery: the next three requests misbehave.
    ASSERT_FALSE(p.DownloadMeta()) << c.name;
    const int base = http.Requests();
    http.SetFaults([f = c.fault, base](int n) { return n < base + 3 ? f : Fault::kNone; });
    // Either outcome is accepted here: retries may get past the three bad requests, or the update
    // may fail. The checks below hold for both.
    Error err = p.PatchContent();
    // Files that had an old version hold it or the new one, never a mix.
    for (const auto& [path, data] : ReadTree(dir.path())) {
      if (!b1.contains(path)) continue;
      EXPECT_TRUE(b1[path] == data || (b2.contains(path) && b2[path] == data))
          << c.name << ": " << path << " is neither version";
    }
    EXPECT_FALSE(AnyPatchedLeft(dir.path())) << c.name;
    // After a failure, a run without faults must finish from the partly updated folder. After a
    // success there is no second run, so the folder must already equal b2.
    if (err) {
      http.SetFaults(nullptr);
      ASSERT_EQ(RunUpdate(http, dir, "b1", "b2").Text(), "") << c.name;
    }
    EXPECT_TRUE(ReadTree(dir.path()) == b2) << c.name;
  }
}

TEST(PatchUpdate, CancellationMidStepLeavesNoTemporaryFiles) {
  Files b1 = {{"big.bin", RandomBytes(400000, 11)}, {"small.bin", RandomBytes(1000, 12)}};
  Files b2 = {{"big.bin", RandomBytes(400000, 13)}, {"small.bin", RandomBytes(1200, 14)}};
  FakeHttp http;
  ServeStep(http, MakeStep("b1", b1, "b2", b2));
  TempDir dir;
  WriteTree(dir.path(), b1);
  std::stop_source stop;
  Patcher p(stop.get_token(), nullptr, http, Where(), "b1", "b2", dir.str(), Fast());
  ASSERT_FALSE(p.DownloadMeta());
  // Set after discovery, so that the stall hits the content requests and the update is still
  // waiting when the stop arrives 100 milliseconds later.
  http.SetFaults([](int) { return Fault::kStall; });
  // Declared after the stop source, so it is joined before the source is destroyed.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  Error err = p.PatchContent();
  EXPECT_TRUE(err.Is<CancelError>()) << err.Text();
  EXPECT_FALSE(AnyPatchedLeft(dir.path()));
  // No content arrived, so each file must still be the old version. A stray file with data in it
  // fails too, since looking up an unknown path gives an empty string.
  for (const auto& [path, data] : ReadTree(dir.path())) EXPECT_EQ(data, b1[path]) << path;
}

// keep.bin is the same in both builds, so the step consists of new files only. One that cannot be
// fetched must not keep the other from being written, but the step still ends in an error.
TEST(PatchUpdate, NewFileFailingTwiceEndsTheStepAfterTheOthers) {
  Files b1 = {{"keep.bin", "k"}};
  Files b2 = {{"keep.bin", "k"}, {"n1.bin", RandomBytes(9000, 15)}, {"n2.bin", RandomBytes(9000, 16)}};
  Step s = MakeStep("b1", b1, "b2", b2);
  // n1's stored chunk no longer matches its hash: both chances fail.
  s.contents[s.meta.NewEntries[0].Chunks[0].PackOffset + 20] ^= 0x01;
  FakeHttp http;
  ServeStep(http, s);
  TempDir dir;
  WriteTree(dir.path(), b1);
  EXPECT_EQ(RunUpdate(http, dir, "b1", "b2").Text(), "failed to get some files");
  EXPECT_TRUE(ReadFile(dir.path() / "n2.bin") == b2["n2.bin"]);
}

// Tests the finder alone, without touching a game folder: the order of the steps it returns, the
// chains it refuses and the limits it keeps.
TEST(PatchDiscovery, FollowsTheChainAndRefusesBrokenOnes) {
  Files b1 = {{"f", "1"}}, b2 = {{"f", "2"}}, b3 = {{"f", "3"}};
  {
    FakeHttp http;
    ServeStep(http, MakeStep("b1", b1, "b2", b2));
    ServeStep(http, MakeStep("b2", b2, "b3", b3));
    PatchFinder f({}, http, Where(), "b1", "b3");
    ASSERT_FALSE(f.findAll());
    ASSERT_EQ(f.entries().size(), 2u);
    EXPECT_EQ(f.entries()[1].Info.TargetId, "b3");
    // A step's files lie under the build it starts from, so the first step's contents are found at
    // b1, not at b2.
    EXPECT_EQ(f.entries()[0].Info.patchContentUrl, BuildUrl("b1", "linux-amd64-patch.contents"));
    // Source and target are the same, so there is nothing to find: it succeeds with no steps and
    // sends no request.
    PatchFinder same({}, http, Where(), "b3", "b3");
    int before = http.Requests();
    ASSERT_FALSE(same.findAll());
    EXPECT_TRUE(same.entries().empty());
    EXPECT_EQ(http.Requests(), before);
  }
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> descriptions;  // served at build -> json
    const char* want;
  } cases[] = {
      {"no step", {}, "not found"},
      {"loop", {{"b1", R"({"source-id":"b1","target-id":"b2"})"}, {"b2", R"({"source-id":"b2","target-id":"b1"})"}},
       "patch chain loops"},
      {"source mismatch", {{"b1", R"({"source-id":"b0","target-id":"b3"})"}}, "patch source does not match"},
      {"target climbs out", {{"b1", R"({"source-id":"b1","target-id":"../../x"})"}}, "invalid patch description"},
      {"not json", {{"b1", "<html>"}}, "invalid patch description"},
  };
  for (const Case& c : cases) {
    FakeHttp http;
    for (const auto& [build, json] : c.descriptions) {
      http.Serve(BuildUrl(build, "linux-amd64-patch.json"), json);
      // An empty but well-formed manifest goes with each description, so a missing manifest cannot
      // be the cause of the refusal.
      http.Serve(BuildUrl(build, "linux-amd64-patch.meta"), CompressedPatchMeta(MetaPatch{}));
    }
    PatchFinder f({}, http, Where(), "b1", "b3");
    EXPECT_EQ(f.findAll().Text(), c.want) << c.name;
  }
  // The manifests of a chain stay in memory together, so they share one
  // budget of entries: each step alone fits, the chain does not.
  {
    Files c1 = {{"f", "1"}, {"x1", "a"}, {"x2", "b"}}, c2 = {{"f", "2"}}, c3 = {{"f", "3"}};
    c2["y1"] = c2["y2"] = "c";
    FakeHttp http;
    ServeStep(http, MakeStep("b1", c1, "b2", c2));  // 1 patched, 2 new, 2 removed
    ServeStep(http, MakeStep("b2", c2, "b3", c3));  // 1 patched, 2 removed
    MetaLimits limits;
    // The first step has 1 + 2 + 2 = 5 entries and the second 1 + 2 = 3. 5 is within 7, but the
    // chain's 8 is not.
    limits.max_entries = 7;
    PatchFinder fits({}, http, Where(), "b1", "b2", limits);
    EXPECT_FALSE(fits.findAll());
    PatchFinder chain({}, http, Where(), "b1", "b3", limits);
    EXPECT_EQ(chain.findAll().Text(), "patch chain too large");
    // A refused chain leaves no steps behind, not even the first one, which fitted.
    EXPECT_TRUE(chain.entries().empty());
  }
  // A patch manifest that names a path outside the folder is refused.
  FakeHttp http;
  Step s = MakeStep("b1", b1, "b2", b2);
  s.meta.PatchEntries[0].Path = "../f";
  ServeStep(http, s);
  PatchFinder f({}, http, Where(), "b1", "b2");
  // rfind with position 0 tests for a prefix, so any detail after these words is free to change.
  EXPECT_EQ(f.findAll().Text().rfind("invalid patch manifest", 0), 0u);
}

}  // namespace
}  // namespace nubrix::pack
