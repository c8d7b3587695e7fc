// Writes that bypass the file cache where they can: whatever mix of
// aligned pieces, unaligned tails, unaligned memory and seeks a writer
// makes, the file holds exactly what was written, whether or not the file
// system took the direct writes.
#include "platform/fs/file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs/safe_dir.h"

namespace nubrix::platform {
namespace {

namespace fs = std::filesystem;
constexpr size_t kA = File::kDirectAlign;

// One step of a writer: `len` bytes taken `skew` bytes past an aligned
// address, written at the current position, or (seek) a move to `at`.
struct Step {
  size_t len = 0;
  size_t skew = 0;
  bool seek = false;
  uint64_t at = 0;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

class DirectWriteTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nubrix-file-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  fs::path base_;
};

TEST_P(DirectWriteTest, TheFileHoldsExactlyWhatWasWritten) {
  auto [dir, derr] = SafeDir::Open(base_.string());
  ASSERT_FALSE(derr) << derr.Text();
  auto [f, ferr] = dir.CreateOrTruncate("f");
  ASSERT_FALSE(ferr) << ferr.Text();
  f.UseDirectWrites();  // either way the bytes must come out the same

  // A source buffer aligned by hand, large enough for every step.
  size_t most = 0;
  for (const Step& s : GetParam().steps) most = std::max(most, s.len + s.skew);
  std::unique_ptr<uint8_t[]> raw(new uint8_t[most + kA]);
  uint8_t* aligned = raw.get() + (kA - reinterpret_cast<uintptr_t>(raw.get()) % kA) % kA;

  std::string want;
  uint64_t pos = 0;
  int round = 0;
  for (const Step& s : GetParam().steps) {
    if (s.seek) {
      ASSERT_FALSE(f.Seek(s.at));
      pos = s.at;
      continue;
    }
    ++round;
    for (size_t i = 0; i < s.len; ++i) aligned[s.skew + i] = static_cast<uint8_t>('a' + (i * 7 + round) % 26);
    ASSERT_FALSE(f.Write(std::span<const uint8_t>(aligned + s.skew, s.len)));
    if (want.size() < pos + s.len) want.resize(pos + s.len);
    want.replace(pos, s.len, reinterpret_cast<const char*>(aligned + s.skew), s.len);
    pos += s.len;
  }
  ASSERT_FALSE(f.Close());

  std::ifstream in(base_ / "f", std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  ASSERT_EQ(got.str().size(), want.size());
  EXPECT_TRUE(got.str() == want);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, DirectWriteTest,
    ::testing::Values(
        Case{"AlignedPiecesThenATail", {{1 << 20}, {1 << 20}, {kA * 3}, {1000}}},
        Case{"AnUnalignedLengthSplitsThenTheRestIsCached", {{kA}, {kA + 904}, {kA}, {kA * 2}}},
        Case{"UnalignedMemoryFromTheStart", {{kA * 2, 16}, {kA}}},
        Case{"ATailAlone", {{100}}},
        Case{"OverwrittenAfterASeekBack", {{kA * 4}, {.seek = true, .at = kA}, {kA}, {.seek = true, .at = 10}, {kA}}},
        Case{"ASeekToAnUnalignedPlace", {{kA}, {.seek = true, .at = 3}, {kA * 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nubrix::platform
