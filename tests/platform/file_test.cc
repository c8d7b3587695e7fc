// Files written in write-back steps, on both systems: what reaches the disk
// is what was written, through seeks back, a move of the open file and a
// file dropped without closing, with the steps on and off.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs/file.h"
#include "platform/fs/safe_dir.h"

namespace nubrix::platform {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

// Writes `data` from `from` on in uneven pieces, so that steps fall inside
// writes.
void WriteIn(File& f, const std::vector<uint8_t>& data, size_t from, size_t to) {
  constexpr size_t kPiece = (1 << 20) + 123;
  for (size_t at = from; at < to; at += kPiece) {
    size_t n = std::min(kPiece, to - at);
    ASSERT_FALSE(f.Write({data.data() + at, n}));
  }
}

std::vector<uint8_t> ReadAll(const SafeDir& root, const std::string& name) {
  auto [f, err] = root.OpenRead(name);
  EXPECT_FALSE(err) << err.Text();
  std::vector<uint8_t> out;
  uint8_t buf[1 << 16];
  for (;;) {
    auto [n, rerr] = f.Read(buf);
    if (rerr || n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

TEST(FileWriteBehind, TheDiskGetsWhatWasWritten) {
  internal::steps_flush_whole = true;  // steps under an emulator without the data-only flush too
  const fs::path dir = fs::temp_directory_path() /
                       ("nubrix-file-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (bool steps : {true, false}) {
    SCOPED_TRACE(steps);
    SetWriteBehind(steps);
    auto [root, rerr] = SafeDir::Create(dir.string());
    ASSERT_FALSE(rerr) << rerr.Text();

    // Over five steps, a seek back into the first ones and a rewrite of
    // them, the open file moved halfway.
    const size_t size = (44 << 20) + 77;
    std::vector<uint8_t> want = Pattern(size, 1);
    {
      auto [f, err] = root.CreateOrTruncate("big.dat");
      ASSERT_FALSE(err) << err.Text();
      WriteIn(f, want, 0, size / 2);
      File moved = std::move(f);
      WriteIn(moved, want, size / 2, size);
      std::vector<uint8_t> again = Pattern(12 << 20, 2);
      std::copy(again.begin(), again.end(), want.begin() + (5 << 20));
      ASSERT_FALSE(moved.Seek(5 << 20));
      WriteIn(moved, want, 5 << 20, 17 << 20);
      ASSERT_FALSE(moved.Close());
    }
    EXPECT_TRUE(ReadAll(root, "big.dat") == want);

    // Dropped without a close, with steps on their way.
    std::vector<uint8_t> dropped = Pattern(20 << 20, 3);
    {
      auto [f, err] = root.CreateOrTruncate("dropped.dat");
      ASSERT_FALSE(err) << err.Text();
      WriteIn(f, dropped, 0, dropped.size());
    }
    EXPECT_TRUE(ReadAll(root, "dropped.dat") == dropped);
  }
  SetWriteBehind(true);
  internal::steps_flush_whole = false;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace nubrix::platform
