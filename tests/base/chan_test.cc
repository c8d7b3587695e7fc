#include "base/chan.h"

#include <gtest/gtest.h>

#include <optional>
#include <stop_token>
#include <thread>

#include "base/clock.h"
#include "base/wait_group.h"

namespace nubrix {
namespace {

TEST(Chan, OfferDropsWhenFullAndCapacityZeroNeverHolds) {
  Chan<int> one(1);
  EXPECT_TRUE(one.TryPush(1));
  EXPECT_FALSE(one.TryPush(2));
  EXPECT_EQ(one.TryPop(), 1);
  EXPECT_TRUE(one.TryPush(3));
  EXPECT_EQ(one.TryPop(), 3);

  Chan<int> zero(0);
  EXPECT_FALSE(zero.TryPush(1));
  EXPECT_EQ(zero.TryPop(), std::nullopt);
}

TEST(Chan, BlockingCallsGiveWayToStop) {
  Chan<int> c(1);
  std::stop_source stop;
  std::jthread t([&] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); stop.request_stop(); });
  EXPECT_EQ(c.Pop(stop.get_token()), std::nullopt);
  c.TryPush(1);
  EXPECT_FALSE(c.Push(2, stop.get_token()));  // full and already stopped
}

// Every stopped wait ends, however the stop and the waiter's wake-up fall:
// each round the owner stops a thread blocked on a queue and joins it. A
// semaphore that misses a wake-up hangs here within a few dozen rounds.
TEST(Chan, WaiterStoppedFromAnotherThreadAlwaysEnds) {
  for (int round = 0; round < 300; ++round) {
    Chan<int> c(1);
    std::optional<int> got = 0;
    {
      std::jthread waiter([&](std::stop_token st) { got = c.Pop(st); });
    }  // the jthread asks its thread to stop, then joins it
    ASSERT_EQ(got, std::nullopt) << "round " << round;
  }
}

TEST(Selector, TakesWhicheverQueueIsReadyWithoutStarving) {
  std::vector<ChanPtr<int>> chans;
  Selector sel;
  std::vector<int> got;
  for (int i = 0; i < 40; ++i) {
    chans.push_back(MakeChan<int>(4));
    sel.Add<int>(chans.back(), [&got](int v) { got.push_back(v); });
  }
  std::stop_source stop;
  std::jthread producer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    chans[37]->TryPush(37);
  });
  ASSERT_TRUE(sel.Wait(stop.get_token()));
  EXPECT_EQ(got, std::vector<int>{37});

  // Two busy queues are served alternately.
  got.clear();
  for (int i = 0; i < 3; ++i) {
    chans[1]->TryPush(1);
    chans[2]->TryPush(2);
  }
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(sel.Wait(stop.get_token()));
  EXPECT_EQ(got, (std::vector<int>{1, 2, 1, 2}));

  stop.request_stop();
  EXPECT_FALSE(sel.Wait(stop.get_token()));
}

TEST(Selector, WaitForTimesOut) {
  Selector sel;
  auto c = MakeChan<int>(1);
  sel.Add<int>(c, [](int) {});
  std::stop_source stop;
  EXPECT_FALSE(sel.WaitFor(std::chrono::milliseconds(20), stop.get_token()));
}

TEST(FakeClock, SleepEndsOnAdvanceOrStop) {
  FakeClock clock;
  std::stop_source stop;
  bool slept = false;
  std::jthread t([&] { slept = clock.Sleep(std::chrono::hours(24), stop.get_token()); });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(std::chrono::hours(23));
  EXPECT_EQ(clock.Sleepers(), 1);
  clock.Advance(std::chrono::hours(1));
  t.join();
  EXPECT_TRUE(slept);

  std::jthread t2([&] { slept = clock.Sleep(std::chrono::hours(1), stop.get_token()); });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  stop.request_stop();
  t2.join();
  EXPECT_FALSE(slept);
}

TEST(WaitGroup, WaitForHonoursLimit) {
  WaitGroup wg;
  wg.Add(1);
  EXPECT_FALSE(wg.WaitFor(std::chrono::milliseconds(10)));
  std::jthread t([&] { wg.Done(); });
  EXPECT_TRUE(wg.WaitFor(std::chrono::seconds(5)));
}

}  // namespace
}  // namespace nubrix
