/*
 * Applies BSDIFF40 patches held in memory and compares the output, or the error text, with what
 * each patch should give. Most patches are put together from triples: add diff bytes to source
 * bytes, copy extra bytes, then move the source position by a relative seek. Apply connects
 * strings to the source, patch and sink callbacks of ApplyBsdiff and returns the error, the output
 * and the amount of patch read together. The last test takes its patches from the bsdiff program
 * instead, which checks the format against a second implementation.
 */
#include "pack/patch_format/bsdiff.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "bsdiff_test_util.h"
#include "host_program.h"
#include "content_test_package.h"

namespace nubrix::pack {
namespace {

using testing::Bz2;
using testing::Controls;
using testing::Int8;
using testing::MakePatch;
using testing::RandomBytes;
using testing::RawPatch;
using testing::ReadFile;
using testing::TempDir;
using testing::Triple;
using testing::WriteFile;

struct Applied {
  Error err;
  // Holds whatever reached the sink, so after a failure it may be a partial output.
  std::string out;
  // Doubles as the read cursor of the patch callback.
  size_t patch_read = 0;
};

// Applies `patch` to `source`, feeding the patch in small pieces like a
// network would.
Applied Apply(const std::string& source, const std::string& patch, int64_t expected = -1,
              uint64_t patch_size = UINT64_MAX) {
  Applied a;
  BsdiffInput in;
  in.source = [&](uint64_t off, std::span<uint8_t> buf) -> Result<size_t> {
    // Reading at or past the end gives 0 bytes; the test also keeps the subtraction below from
    // wrapping around.
    if (off >= source.size()) return size_t{0};
    size_t n = std::min(buf.size(), source.size() - static_cast<size_t>(off));
    std::memcpy(buf.data(), source.data() + off, n);
    return n;
  };
  in.source_size = source.size();
  in.patch = [&](std::span<uint8_t> buf) -> Result<size_t> {
    // The odd limit of 4093 makes pieces end in the middle of header fields and blocks when the
    // reader asks for more. Once the patch is used up, n is 0, which tells the reader it has
    // ended.
    size_t n = std::min({buf.size(), patch.size() - a.patch_read, size_t{4093}});
    std::memcpy(buf.data(), patch.data() + a.patch_read, n);
    a.patch_read += n;
    return n;
  };
  // An explicit size lets `patch` be a longer stream in which the patch is just the first part.
  in.patch_size = patch_size == UINT64_MAX ? patch.size() : patch_size;
  in.expected_new_size = expected;
  a.err = ApplyBsdiff(in, [&](std::span<const uint8_t> d) {
    a.out.append(reinterpret_cast<const char*>(d.data()), d.size());
    return Error();
  });
  return a;
}

TEST(BsdiffIntTest, SignMagnitudeLittleEndian) {
  // -300 has the magnitude 0x012c, stored low byte first as 2c 01, and its sign is the top bit of
  // the eighth byte. The strings state their length of 8 because a plain literal would end at its
  // first NUL.
  struct Case {
    int64_t v;
    std::string bytes;
  } cases[] = {
      {0, std::string(8, '\0')},
      {1, std::string("\x01\0\0\0\0\0\0\0", 8)},
      {-1, std::string("\x01\0\0\0\0\0\0\x80", 8)},
      {0x0102030405060708, std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8)},
      {-300, std::string("\x2c\x01\0\0\0\0\0\x80", 8)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Int8(c.v), c.bytes) << c.v;
    EXPECT_EQ(DecodeBsdiffInt(reinterpret_cast<const uint8_t*>(c.bytes.data())), c.v);
  }
  // Negative zero is zero.
  std::string nz("\0\0\0\0\0\0\0\x80", 8);
  EXPECT_EQ(DecodeBsdiffInt(reinterpret_cast<const uint8_t*>(nz.data())), 0);
}

TEST(BsdiffApplyTest, AddsCopiesAndSeeks) {
  std::string source = "0123456789abcdef";
  // new = (source[2..6) + diff) + "XYZ" + (source[0..2) + 0)
  std::string diff = std::string("\x01\x01\x01\x01", 4) + std::string(2, '\0');
  // A leading seek moves the source position before the first add.
  std::string patch = MakePatch({{0, 0, 2}, {4, 3, -6}, {2, 0, 0}}, diff, "XYZ", 9);
  // The first triple just moves the position to 2. The second adds 1 to each byte of "2345",
  // giving "3456", appends "XYZ" and seeks from 6 back to 0. The third adds zeros to "01". That
  // makes 4 + 3 + 2 = 9 bytes.
  Applied a = Apply(source, patch, 9);
  ASSERT_FALSE(a.err) << a.err.Text();
  EXPECT_EQ(a.out, "3456XYZ01");
}

TEST(BsdiffApplyTest, ReadsNoMoreThanItsSizeAndLeavesTheRest) {
  std::string source = RandomBytes(1000, 1);
  std::string patch = MakePatch({{1000, 0, 0}}, std::string(1000, '\x02'), "", 1000);
  std::string stream = patch + "NEXT PATCH";
  Applied a = Apply(source, stream, 1000, patch.size());
  ASSERT_FALSE(a.err) << a.err.Text();
  // Bytes taken beyond the patch would be lost to whoever reads the next one from the same stream.
  EXPECT_LE(a.patch_read, patch.size());
  // The addition is modulo 256: a source byte 0xff becomes 0x01.
  for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(a.out[i], static_cast<char>(source[i] + 2));
}

TEST(BsdiffApplyTest, HostilePatchesAreCorrupt) {
  const std::string source = RandomBytes(100, 2);
  const std::string ten(10, '\0');
  // A valid patch, used by the cases that cut it short or expect another size.
  std::string good = MakePatch({{10, 0, 0}}, ten, "", 10);
  std::string bomb_diff = Bz2(std::string(50 << 20, '\0'));  // 50 MiB of zeros in a few KiB
  // 100,000 triples that write nothing, compressed to a few hundred bytes,
  // before the one that writes the 10 bytes.
  std::vector<Triple> idle_bomb(100000, Triple{0, 0, 0});
  idle_bomb.push_back({10, 0, 0});
  // The header is the magic at 0, the control length at 8, the diff length at 16 and the new size
  // at 24, each 8 bytes, so replace(8, 8, ...) and replace(16, 8, ...) damage exactly one length.
  // The triples break limits narrowly: an add of 5 with a seek of -6 ends at -1, and a seek to 95
  // with an add of 10 reads up to 105 of a 100-byte source.
  struct Case {
    const char* name;
    std::string patch;
    int64_t expected = -1;
    uint64_t patch_size = UINT64_MAX;
  } cases[] = {
      {"wrong magic", RawPatch(Bz2(Controls({{10, 0, 0}})), Bz2(ten), Bz2(""), 10, "BSDIFF41")},
      {"shorter than a header", "BSDIFF40"},
      {"negative control length", RawPatch(Bz2(Controls({{10, 0, 0}})), Bz2(ten), Bz2(""), 10).replace(8, 8, Int8(-5))},
      {"negative new size", RawPatch(Bz2(Controls({{10, 0, 0}})), Bz2(ten), Bz2(""), -10)},
      {"control length past the patch", RawPatch(Bz2(Controls({{10, 0, 0}})), Bz2(ten), Bz2(""), 10)
                                            .replace(8, 8, Int8(int64_t{1} << 40))},
      {"diff length past the patch", RawPatch(Bz2(Controls({{10, 0, 0}})), Bz2(ten), Bz2(""), 10)
                                         .replace(16, 8, Int8(int64_t{1} << 40))},
      {"negative add", MakePatch({{-1, 0, 0}, {10, 0, 0}}, ten, "", 10)},
      {"negative copy", MakePatch({{0, -1, 0}, {10, 0, 0}}, ten, "", 10)},
      {"add past the new size", MakePatch({{11, 0, 0}}, std::string(11, '\0'), "", 10)},
      {"copy past the new size", MakePatch({{0, 11, 0}}, "", std::string(11, 'x'), 10)},
      {"seek before the start", MakePatch({{5, 0, -6}, {5, 0, 0}}, ten, "", 10)},
      {"read past the source", MakePatch({{0, 0, 95}, {10, 0, 0}}, ten, "", 10)},
      {"controls end early", MakePatch({{5, 0, 0}}, ten, "", 10)},
      {"diff ends early", MakePatch({{10, 0, 0}}, std::string(5, '\0'), "", 10)},
      {"extra ends early", MakePatch({{0, 10, 0}}, "", "abc", 10)},
      {"damaged bzip2", RawPatch(std::string("BZh9garbage"), Bz2(ten), Bz2(""), 10)},
      {"truncated", good.substr(0, good.size() - 5)},
      {"new size other than the entry's", good, 11},
      // A small patch whose diff block expands far beyond the new size:
      // refused after decoding little more than the new size.
      {"bzip2 bomb past the new size", RawPatch(Bz2(Controls({{10, 0, 0}})), bomb_diff, Bz2(""), 10), 10},
      {"controls beyond the new size", MakePatch({{10, 0, 0}, {0, 0, 0}}, ten, "", 10)},
      {"extra beyond the copies", MakePatch({{10, 0, 0}}, ten, "surplus", 10)},
      {"more triples than the new size and the patch explain", MakePatch(idle_bomb, ten, "", 10), 10},
  };
  for (const Case& c : cases) {
    Applied a = Apply(source, c.patch, c.expected, c.patch_size);
    // Whatever rule is broken, the text is the same, so the case name is what tells failures
    // apart.
    EXPECT_EQ(a.err.Text(), kCorruptPatch) << c.name;
  }
}

TEST(BsdiffApplyTest, LongRunsOfTriplesThatWriteNothingApply) {
  // Diff programs emit runs like these for striped data: thousands of
  // seeks in a row, well within one triple per byte of the new file.
  const std::string source = RandomBytes(20000, 8);
  // 8000 seeks of 1 bring the position to 8000, one of -8000 brings it back to 0, and the last
  // triple writes the whole file: 8002 triples for 20000 bytes. A limit on idle triples must leave
  // room for this.
  std::vector<Triple> t(8000, Triple{0, 0, 1});
  t.push_back({0, 0, -8000});
  t.push_back({20000, 0, 0});
  Applied a = Apply(source, MakePatch(t, std::string(20000, '\0'), "", 20000), 20000);
  ASSERT_FALSE(a.err) << a.err.Text();
  // Compared as a bool so that a failure does not print 20000 random bytes.
  EXPECT_TRUE(a.out == source);
}

TEST(BsdiffApplyTest, BombWithinTheDeclaredSizeStaysBounded) {
  // 40 MiB declared and delivered: fine, and the output is exactly it.
  const std::string source(1 << 20, '\x01');
  std::string diff(40 << 20, '\0');
  std::vector<Triple> t;
  // Each triple adds zeros to the whole 1 MiB source and then seeks back to its start, so the same
  // source is read 40 times.
  for (int i = 0; i < 40; ++i) t.push_back({1 << 20, 0, -(1 << 20)});
  Applied a = Apply(source, MakePatch(t, diff, "", 40 << 20), 40 << 20);
  ASSERT_FALSE(a.err) << a.err.Text();
  EXPECT_EQ(a.out.size(), size_t{40} << 20);
  // An empty output would pass this check too, which is why the size is compared first.
  EXPECT_EQ(a.out.find_first_not_of('\x01'), std::string::npos);
}

TEST(BsdiffApplyTest, StreamAndSinkErrorsPassThrough) {
  const std::string source = RandomBytes(100, 3);
  std::string patch = MakePatch({{10, 0, 0}}, std::string(10, '\0'), "", 10);
  BsdiffInput in;
  // The patch itself is good here, so the callback's own text must come back and not
  // kCorruptPatch.
  in.source = [&](uint64_t, std::span<uint8_t>) -> Result<size_t> { return Error("disk read failed"); };
  in.source_size = source.size();
  size_t pos = 0;
  in.patch = [&](std::span<uint8_t> buf) -> Result<size_t> {
    size_t n = std::min(buf.size(), patch.size() - pos);
    std::memcpy(buf.data(), patch.data() + pos, n);
    pos += n;
    return n;
  };
  in.patch_size = patch.size();
  EXPECT_EQ(ApplyBsdiff(in, [](std::span<const uint8_t>) { return Error(); }).Text(), "disk read failed");

  in.source = [&](uint64_t off, std::span<uint8_t> buf) -> Result<size_t> {
    size_t n = std::min(buf.size(), source.size() - static_cast<size_t>(off));
    std::memcpy(buf.data(), source.data() + off, n);
    return n;
  };
  // The run before has moved the cursor; without the reset the patch would not start at its
  // header.
  pos = 0;
  EXPECT_EQ(ApplyBsdiff(in, [](std::span<const uint8_t>) { return Error("no space"); }).Text(), "no space");

  pos = 0;
  in.patch = [&](std::span<uint8_t>) -> Result<size_t> { return Error("connection reset by peer"); };
  EXPECT_EQ(ApplyBsdiff(in, [](std::span<const uint8_t>) { return Error(); }).Text(), "connection reset by peer");
}

// Patches made by the bsdiff program apply byte for byte.
TEST(BsdiffInteropTest, PatchesOfTheBsdiffProgramApply) {
  const std::optional<std::string> bsdiff = testing::FindHostProgram("bsdiff");
#ifdef _WIN32
  if (!bsdiff) GTEST_SKIP() << "needs Wine and the build machine's bsdiff";
#else
  // Here a missing program is a failure and not a skip, so the check cannot drop out unnoticed.
  ASSERT_TRUE(bsdiff) << "bsdiff is missing: scripts/install-deps.sh installs it";
#endif
  std::string base = RandomBytes(300000, 4);
  std::string edited = base;
  // Flips bits in 38 bytes spread over the file; XOR with a nonzero value changes each byte it
  // touches.
  for (size_t i = 1000; i < edited.size(); i += 7919) edited[i] = static_cast<char>(edited[i] ^ 0x5a);
  // The insertion shifts what follows by 20000, so the erase at 200000 starts at byte 180000 of
  // `base`. The result has 300000 + 20000 - 30000 = 290000 bytes.
  edited.insert(50000, RandomBytes(20000, 5));
  edited.erase(200000, 30000);
  struct Case {
    const char* name;
    std::string old_data, new_data;
  } cases[] = {
      {"edits, insertions and deletions", base, edited},
      {"identical", base, base},
      {"grown", base, base + RandomBytes(70000, 6)},
      {"from a one-byte file", "x", RandomBytes(5000, 7)},
      {"to a one-byte file", base, "y"},
      {"text", std::string(100000, 'a') + "tail", "head" + std::string(100000, 'a')},
  };
  TempDir dir;
  for (const Case& c : cases) {
    WriteFile(dir.path() / "old", c.old_data);
    WriteFile(dir.path() / "new", c.new_data);
    // The file names are reused from case to case, so a failed run must stop here or the previous
    // case's patch would be applied.
    ASSERT_EQ(testing::RunHostProgram(*bsdiff, {dir.path() / "old", dir.path() / "new", dir.path() / "patch"}), 0)
        << c.name;
    Applied a = Apply(c.old_data, ReadFile(dir.path() / "patch"), static_cast<int64_t>(c.new_data.size()));
    ASSERT_FALSE(a.err) << c.name << ": " << a.err.Text();
    EXPECT_TRUE(a.out == c.new_data) << c.name;
  }
}

}  // namespace
}  // namespace nubrix::pack
