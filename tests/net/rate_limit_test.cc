#include "net/rate_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace nubrix::net {
namespace {

using namespace std::chrono_literals;

// Readers drawing 16 KiB at a time from one bucket never get ahead of the
// rate by more than the bucket (and the reads in hand), and are not held
// far below it. The lower bound is loose: a reader the machine runs late
// loses what the bucket could not hold meanwhile.
TEST(RateLimiter, SharedByReadersHoldsTheRate) {
  FakeClock clock;
  RateLimiter bucket(clock);
  constexpr int64_t kRate = 200000;
  constexpr size_t kRead = 16 << 10;
  bucket.SetRate(kRate);
  std::atomic<int64_t> taken{0};
  std::stop_source stop;
  auto reader = [&] {
    while (bucket.Take(kRead, stop.get_token())) taken += kRead;
  };
  std::jthread a(reader), b(reader), c(reader);
  for (int step = 1; step <= 300; ++step) {  // 3 s in 10 ms steps
    ASSERT_TRUE(clock.WaitForSleepers(3));
    clock.Advance(10ms);
    std::this_thread::sleep_for(1ms);  // lets the woken readers take their turn
    ASSERT_TRUE(clock.WaitForSleepers(3));
    int64_t allowed = kRate * step / 100 + RateLimiter::kMinBurst + 3 * static_cast<int64_t>(kRead);
    ASSERT_LE(taken.load(), allowed) << "at step " << step;
  }
  EXPECT_GE(taken.load(), kRate * 3 * 8 / 10);
  stop.request_stop();
}

// A new rate reaches a reader already waiting out a long debt within a
// look (100 ms); a stop ends the wait at once.
TEST(RateLimiter, ChangesReachWaitingReaders) {
  FakeClock clock;
  RateLimiter bucket(clock);
  EXPECT_TRUE(bucket.Take(1 << 30, {}));  // no cap: no wait
  bucket.SetRate(1000);
  std::atomic<bool> done{false};
  std::jthread reader([&] {
    EXPECT_TRUE(bucket.Take(10'000'000, {}));  // ~3 hours at 1000 B/s
    done = true;
  });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  bucket.SetRate(0);
  clock.Advance(100ms);
  reader.join();
  EXPECT_TRUE(done);

  bucket.SetRate(1000);
  std::stop_source stop;
  std::atomic<bool> result{true};
  std::jthread stopped([&] { result = bucket.Take(10'000'000, stop.get_token()); });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  stop.request_stop();
  stopped.join();
  EXPECT_FALSE(result);
}

// The lower limit holds only while a launched game runs; 0 means none.
TEST(DownloadCap, LowerLimitWhilePlaying) {
  FakeClock clock;
  RateLimiter bucket(clock);
  DownloadCap cap(bucket);
  struct Case {
    int64_t limit, playing;
    int games;
    int64_t want;
  } cases[] = {
      {0, 0, 0, 0},     {0, 0, 1, 0},     {5, 0, 0, 5},     {5, 0, 1, 5},      {5, 2, 0, 5},
      {5, 2, 1, 2},     {5, 9, 1, 5},     {0, 2, 0, 0},     {0, 2, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.limit << "/" << c.playing << " with " << c.games << " games");
    DownloadCap fresh(bucket);
    fresh.SetLimits(c.limit, c.playing);
    for (int i = 0; i < c.games; ++i) fresh.GameStarted();
    EXPECT_EQ(fresh.Effective(), c.want);
    EXPECT_EQ(bucket.Rate(), c.want);
    for (int i = 0; i < c.games; ++i) fresh.GameEnded();
    EXPECT_EQ(bucket.Rate(), c.limit);
  }
  cap.GameEnded();  // more ends than starts change nothing
  cap.SetLimits(5, 2);
  EXPECT_EQ(cap.Effective(), 5);
}

}  // namespace
}  // namespace nubrix::net
