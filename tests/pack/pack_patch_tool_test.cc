// End to end: nubrix-pack patch makes a step between two generated builds;
// every patch in it applies byte for byte through the bspatch program and
// through the agent's reader, new files come as chunks, removed files are
// listed and unchanged ones left out.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "bsdiff_test_util.h"
#include "content_test_package.h"
#include "host_program.h"
#include "pack/patch_format/bsdiff.h"
#include "pack/patch_format/patch_manifest.h"

namespace nubrix::pack {
namespace {

namespace fs = std::filesystem;
using testing::RandomBytes;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The code stays -1 when the shell could not be started or did not exit normally, so it cannot be
// taken for an exit code of the tool.
struct ToolRun {
  int code = -1;
  std::string out;
};

// Runs a command line through the shell and collects its standard output and error in one string,
// so a test can search for messages without knowing which stream carried them. The pipe is read to
// its end before pclose waits for the exit status; a child with much to say would otherwise get
// stuck on a full pipe.
ToolRun RunShell(const std::string& cmd) {
  ToolRun r;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The shell splits the arguments, so paths passed in here must not contain spaces or characters
// special to the shell.
ToolRun Pack(const std::string& args) { return RunShell(std::string(NUBRIX_PACK_BIN) + " " + args); }

// Applies a patch held in memory with ApplyBsdiff and returns the rebuilt file. A failure comes
// back as text starting with "error: ", which then differs from the expected content and fails the
// caller's comparison.
std::string ApplyWithReader(const std::string& old_data, const std::string& patch, uint64_t new_size) {
  std::string out;
  size_t pos = 0;
  BsdiffInput in;
  in.source = [&](uint64_t off, std::span<uint8_t> buf) -> Result<size_t> {
    // The old file is read at arbitrary offsets, with a shorter count near its end. The offset
    // must not exceed the file size, as the subtraction is unsigned.
    size_t n = std::min<size_t>(buf.size(), old_data.size() - off);
    std::memcpy(buf.data(), old_data.data() + off, n);
    return n;
  };
  in.source_size = old_data.size();
  in.patch = [&](std::span<uint8_t> buf) -> Result<size_t> {
    // The patch, in contrast, is read strictly forward: pos remembers how far, and 0 bytes are
    // returned once it is used up.
    size_t n = std::min(buf.size(), patch.size() - pos);
    std::memcpy(buf.data(), patch.data() + pos, n);
    pos += n;
    return n;
  };
  in.patch_size = patch.size();
  in.expected_new_size = static_cast<int64_t>(new_size);
  Error err = ApplyBsdiff(in, [&](std::span<const uint8_t> d) {
    out.append(reinterpret_cast<const char*>(d.data()), d.size());
    return Error();
  });
  return err ? "error: " + err.Text() : out;
}

TEST(PackPatchTool, MakesAStepWhosePatchesApplyThroughBspatchAndTheReader) {
  TempDir dir;
  const fs::path old_dir = dir.path() / "v1", new_dir = dir.path() / "v2", out = dir.path() / "distr" / "7";
  // Random bytes hardly compress, so a small patch for this file can only come from matching it
  // against the old one.
  std::string big = RandomBytes(3 << 20, 1);
  std::string big2 = big;
  // Flips bits in 48 single bytes spread over the 3 MiB. The insertion then shifts everything
  // after the first MiB by 70000 bytes, so the diff has to find matches at another offset.
  for (size_t i = 4096; i < big2.size(); i += 65521) big2[i] ^= 0x33;
  big2.insert(1 << 20, RandomBytes(70000, 2));
  std::string text;
  for (int i = 0; i < 30000; ++i) text += "entry " + std::to_string(i) + "\n";
  std::string text2 = text;
  // Puts 20 bytes in place of 20, so the text keeps its length and only its content changes.
  text2.replace(100000, 20, "a changed line here\n");
  WriteFile(old_dir / "bin/game.exe", big);
  WriteFile(old_dir / "data/text.txt", text);
  WriteFile(old_dir / "data/same.bin", "unchanged");
  WriteFile(old_dir / "old/removed.txt", "bye");
  WriteFile(new_dir / "bin/game.exe", big2);
  WriteFile(new_dir / "data/text.txt", text2);
  WriteFile(new_dir / "data/same.bin", "unchanged");
  // At 200000 bytes this is larger than the 64K chunk size passed below, so it has to be stored in
  // more than one chunk.
  WriteFile(new_dir / "data/added.bin", RandomBytes(200000, 3));

  ToolRun r = Pack("patch " + old_dir.string() + " " + new_dir.string() + " " + out.string() +
                   " --from b1 --to b2 --os linux --arch amd64 --threads 2 --chunk-size 64K");
  ASSERT_EQ(r.code, 0) << r.out;
  // The step lies in a folder named after the build it starts from.
  const fs::path step = out / "b1";
  auto [desc, derr] = PatchDescription::FromJson(ReadFile(step / "linux-amd64-patch.json"));
  ASSERT_FALSE(derr);
  EXPECT_EQ(desc.SourceId, "b1");
  EXPECT_EQ(desc.TargetId, "b2");
  MetaPatch meta;
  ASSERT_FALSE(meta.Load((step / "linux-amd64-patch.meta").string()));
  ASSERT_FALSE(ValidateMetaPatch(meta));
  // The two patches are for game.exe and text.txt. The file same.bin must be in none of the lists,
  // which their exact sizes ensure. FilesCount is 2 patched plus 1 new, without the removed one.
  ASSERT_EQ(meta.PatchEntries.size(), 2u);
  ASSERT_EQ(meta.NewEntries.size(), 1u);
  EXPECT_EQ(meta.NewEntries[0].Path, "data/added.bin");
  EXPECT_GT(meta.NewEntries[0].Chunks.size(), 1u);
  ASSERT_EQ(meta.RemoveEntries.size(), 1u);
  EXPECT_EQ(meta.RemoveEntries[0].Path, "old/removed.txt");
  EXPECT_EQ(meta.Info.FilesCount, 3u);

  const std::string contents = ReadFile(step / "linux-amd64-patch.contents");
  const std::optional<std::string> bspatch = testing::FindHostProgram("bspatch");
  ASSERT_TRUE(bspatch) << "bspatch is missing: scripts/install-deps.sh installs it";
  for (const MetaPatchEntry& e : meta.PatchEntries) {
    const std::string before = ReadFile(old_dir / e.Path), after = ReadFile(new_dir / e.Path);
    // The patches share one contents file; offset and size cut out the one for this entry.
    std::string patch = contents.substr(e.DiffOffset, e.DiffSize);
    EXPECT_LT(patch.size(), after.size() / 4) << e.Path;  // a real diff, not the file again
    // Comparing inside EXPECT_TRUE keeps megabytes of binary data out of the message when this
    // fails.
    EXPECT_TRUE(ApplyWithReader(before, patch, e.TargetSize) == after) << e.Path;
    WriteFile(dir.path() / "p", patch);
    // bspatch takes the old file, the file to write and the patch, in this order.
    ASSERT_EQ(testing::RunHostProgram(*bspatch, {old_dir / e.Path, dir.path() / "out", dir.path() / "p"}), 0) << e.Path;
    EXPECT_TRUE(ReadFile(dir.path() / "out") == after) << e.Path;
  }

  ToolRun inspect = Pack("inspect " + (step / "linux-amd64-patch.meta").string());
  EXPECT_EQ(inspect.code, 0) << inspect.out;
  EXPECT_NE(inspect.out.find("\"RemoveEntries\""), std::string::npos);
  EXPECT_NE(inspect.out.find("old/removed.txt"), std::string::npos);
  ToolRun json = Pack("inspect " + (step / "linux-amd64-patch.json").string());
  EXPECT_EQ(json.code, 0);
  EXPECT_NE(json.out.find("\"target-id\": \"b2\""), std::string::npos) << json.out;
}

// A pair whose diff needs more than --memory is diffed in windows, with a
// line saying so, into one patch that still applies and stays small; the
// same pair within a large budget is diffed whole.
TEST(PackPatchTool, APairTooLargeForTheMemoryIsDiffedInWindowsThatStillApply) {
  TempDir dir;
  const fs::path old_dir = dir.path() / "v1", new_dir = dir.path() / "v2";
  std::string before = RandomBytes(12 << 20, 7);
  std::string after = before;
  // Changes 42 single bytes over the 12 MiB, so differences turn up all along the file and not
  // only at the insertion and the removal.
  for (size_t i = 1000; i < after.size(); i += 300007) after[i] ^= 0x5a;
  after.insert(5 << 20, RandomBytes(40000, 8));  // a shift well inside a window's margin
  // The position counts in the already longer data. Matching content is shifted by 40000 bytes
  // before this point and by 30000 after it, so the diff must follow two different shifts.
  after.erase(9 << 20, 10000);
  WriteFile(old_dir / "data.pak", before);
  WriteFile(new_dir / "data.pak", after);
  struct Case {
    const char* memory;
    bool windows;
  } cases[] = {{"64M", true}, {"2G", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.memory);
    const fs::path out = dir.path() / (std::string("out-") + c.memory);
    ToolRun r = Pack("patch " + old_dir.string() + " " + new_dir.string() + " " + out.string() +
                     " --from b1 --to b2 --os linux --arch amd64 --threads 2 --memory " + c.memory);
    ASSERT_EQ(r.code, 0) << r.out;
    // Checks both directions: the line has to appear with the small budget and be absent with the
    // large one.
    EXPECT_EQ(r.out.find("diffed in windows") != std::string::npos, c.windows) << r.out;
    MetaPatch meta;
    ASSERT_FALSE(meta.Load((out / "b1" / "linux-amd64-patch.meta").string()));
    // Diffing in windows must not show in the result: the file still has one entry with one patch.
    ASSERT_EQ(meta.PatchEntries.size(), 1u);
    const MetaPatchEntry& e = meta.PatchEntries[0];
    std::string patch = ReadFile(out / "b1" / "linux-amd64-patch.contents").substr(e.DiffOffset, e.DiffSize);
    // The new file has 12612912 bytes, so the limit is about 252 KB. The 40000 inserted random
    // bytes have to be carried in full and fit well within it.
    EXPECT_LT(patch.size(), after.size() / 50);
    EXPECT_TRUE(ApplyWithReader(before, patch, e.TargetSize) == after);
  }
}

// Striped data (runs of 8 bytes 0x00 and 0xff, reversed) makes the diff
// emit a run of thousands of triples that write nothing; the reader once
// refused any patch with more than 4,096 of them.
TEST(PackPatchTool, PatchWithALongRunOfIdleTriplesApplies) {
  TempDir dir;
  const fs::path old_dir = dir.path() / "v1", new_dir = dir.path() / "v2", out = dir.path() / "distr";
  std::string striped(128 << 10, '\0');
  // Bytes 0 to 7 are 0xff, 8 to 15 are 0x00, and so on. The length is a multiple of 16, so the
  // data ends in zeros and its reverse starts with them.
  for (size_t i = 0; i < striped.size(); ++i) striped[i] = (i / 8) % 2 ? '\0' : '\xff';
  std::string reversed(striped.rbegin(), striped.rend());
  // Puts a value that occurs nowhere in the old file into the first run of zeros.
  reversed[5] = 3;
  WriteFile(old_dir / "striped.bin", striped);
  WriteFile(new_dir / "striped.bin", reversed);
  ToolRun r = Pack("patch " + old_dir.string() + " " + new_dir.string() + " " + out.string() +
                   " --from b1 --to b2 --os linux --arch amd64");
  ASSERT_EQ(r.code, 0) << r.out;
  MetaPatch meta;
  ASSERT_FALSE(meta.Load((out / "b1/linux-amd64-patch.meta").string()));
  ASSERT_EQ(meta.PatchEntries.size(), 1u);
  const MetaPatchEntry& e = meta.PatchEntries[0];
  const std::string patch = ReadFile(out / "b1/linux-amd64-patch.contents").substr(e.DiffOffset, e.DiffSize);

  // The fixture has to hold the run it is about.
  const std::string controls = testing::Bunzip2(patch.substr(kBsdiffHeaderSize, static_cast<size_t>(DecodeBsdiffInt(
                                   reinterpret_cast<const uint8_t*>(patch.data()) + 8))));
  size_t run = 0, longest = 0;
  // A control triple is three 8-byte numbers: how many bytes to add to old data, how many to copy
  // from the extra block, and how far to move in the old file. With the first two at 0 it only
  // moves. The loop counts such triples in a row and starts again from 0 at one that writes
  // something.
  for (size_t at = 0; at + 24 <= controls.size(); at += 24) {
    const auto* t = reinterpret_cast<const uint8_t*>(controls.data()) + at;
    run = DecodeBsdiffInt(t) == 0 && DecodeBsdiffInt(t + 8) == 0 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_GT(longest, 8000u);
  EXPECT_TRUE(ApplyWithReader(striped, patch, e.TargetSize) == reversed);
  // The reference applier agrees.
  const std::optional<std::string> bspatch = testing::FindHostProgram("bspatch");
  ASSERT_TRUE(bspatch) << "bspatch is missing: scripts/install-deps.sh installs it";
  WriteFile(dir.path() / "p", patch);
  ASSERT_EQ(testing::RunHostProgram(*bspatch, {old_dir / e.Path, dir.path() / "out", dir.path() / "p"}), 0);
  EXPECT_TRUE(ReadFile(dir.path() / "out") == reversed);
}

TEST(PackPatchTool, RefusesBadRequests) {
  TempDir dir;
  // Two valid builds that differ in one file, so a refusal comes from the request itself and not
  // from the folders.
  WriteFile(dir.path() / "a/f", "1");
  WriteFile(dir.path() / "b/f", "2");
  const std::string a = (dir.path() / "a").string(), b = (dir.path() / "b").string();
  struct Case {
    const char* name;
    // The expected exit code is 2 where the command line itself is wrong and 1 where a folder that
    // it names does not exist. The source id becomes a folder name under the output, so "../b1"
    // would lead out of it.
    std::string args;
    int code;
    const char* says;
  } cases[] = {
      {"no --to", "patch " + a + " " + b + " " + dir.str() + "/out --from b1", 2, "missing option --to"},
      {"no --from", "patch " + a + " " + b + " " + dir.str() + "/out --to b2", 2, "missing option --from"},
      {"same ids", "patch " + a + " " + b + " " + dir.str() + "/out --from b1 --to b1", 2, "same build"},
      {"id with a separator", "patch " + a + " " + b + " " + dir.str() + "/out --from ../b1 --to b2", 2, "file name"},
      {"output inside the old build", "patch " + a + " " + b + " " + a + "/x --from b1 --to b2", 2, "inside"},
      {"missing folder", "patch " + dir.str() + "/nope " + b + " " + dir.str() + "/out --from b1 --to b2", 1,
       "not a folder"},
  };
  for (const Case& c : cases) {
    ToolRun r = Pack(c.args);
    EXPECT_EQ(r.code, c.code) << c.name << ": " << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.name << ": " << r.out;
  }
  // The refusal has to come before anything is created: the old build must not gain the output
  // folder.
  EXPECT_FALSE(fs::exists(dir.path() / "a/x"));
}

}  // namespace
}  // namespace nubrix::pack
