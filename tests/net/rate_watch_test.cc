#include "net/rate_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace nubrix::net {
namespace {

using namespace std::chrono_literals;

struct Read {
  std::chrono::milliseconds waited;
  uint64_t bytes;
};

// Replays reads against a watch of 1024 bytes/s over 1 s; returns the
// index of the read that made the transfer too slow, or -1.
int FirstCut(const std::vector<Read>& reads, int64_t rate = 1024) {
  RateWatch watch(rate, 1s);
  for (size_t i = 0; i < reads.size(); ++i) {
    if (!watch.Record(reads[i].waited, reads[i].bytes)) return static_cast<int>(i);
  }
  return -1;
}

TEST(RateWatchTest, CutsOnlyTransfersSlowerThanTheRate) {
  struct Case {
    const char* name;
    std::vector<Read> reads;
    int cut;
  } cases[] = {
      {"steady 2 KiB/s", {{250ms, 512}, {250ms, 512}, {250ms, 512}, {250ms, 512}, {250ms, 512}}, -1},
      {"one byte every 400 ms", {{400ms, 1}, {400ms, 1}, {400ms, 1}}, 2},
      {"just enough per window", {{999ms, 1024}, {1ms, 0}, {999ms, 1024}, {1ms, 0}}, -1},
      {"burst, then silence for a whole window", {{10ms, 8192}, {990ms, 0}, {1000ms, 0}}, 2},
      {"one long wait that brings the window's bytes", {{1500ms, 4096}}, -1},
      {"one long wait past two windows", {{2500ms, 4096}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FirstCut(c.reads), c.cut);
  }
  EXPECT_EQ(FirstCut({{400ms, 1}, {400ms, 1}, {400ms, 1}}, 0), -1) << "a rate of 0 is off";
}

// The allowance is the deadline the next read gets: a read that waits that
// long without a byte is exactly the one that makes the window fail.
TEST(RateWatchTest, AllowanceEndsWhereTheWindowWouldFail) {
  RateWatch watch(1024, 1s);
  EXPECT_EQ(watch.Allowance(), 1000ms);
  ASSERT_TRUE(watch.Record(300ms, 100));
  EXPECT_EQ(watch.Allowance(), 700ms);
  ASSERT_TRUE(watch.Record(100ms, 2000));
  EXPECT_EQ(watch.Allowance(), 1600ms);  // this window is safe; the next one is whole
  EXPECT_FALSE(watch.Record(watch.Allowance(), 0));

  RateWatch off(0, 1s);
  EXPECT_EQ(off.Allowance(), std::chrono::milliseconds::max());
}

}  // namespace
}  // namespace nubrix::net
