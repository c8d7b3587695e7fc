#include "net/idle_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace nubrix::net {
namespace {

using namespace std::chrono_literals;

// Counts its closes, so a test sees which connections the pool let go.
struct FakeConn {
  FakeConn(int id, std::atomic<int>* closed) : id(id), closed(closed) {}
  ~FakeConn() { ++*closed; }
  int id;
  std::atomic<int>* closed;
};

// Limits per host and in all, the idle time, and Close: each drops the
// right connections and counts the loss.
TEST(IdlePool, KeepsWithinLimitsNewestFirst) {
  FakeClock clock;
  std::atomic<int> closed{0};
  auto conn = [&](int id) { return std::make_unique<FakeConn>(id, &closed); };
  IdlePool<FakeConn> pool(IdlePoolLimits{.per_host = 2, .total = 3, .idle = 10s}, clock);

  pool.Put("a", conn(1));
  clock.Advance(1s);
  pool.Put("a", conn(2));
  clock.Advance(1s);
  pool.Put("a", conn(3));  // host a over 2: its oldest (1) goes
  EXPECT_EQ(closed, 1);
  clock.Advance(1s);
  pool.Put("b", conn(4));
  clock.Advance(1s);
  pool.Put("b", conn(5));  // 4 in all, over 3: the oldest of all (2) goes
  EXPECT_EQ(closed, 2);
  EXPECT_EQ(pool.Idle(), 3u);
  EXPECT_EQ(pool.Dropped(), 2u);

  auto got = pool.Take("a");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->id, 3);
  EXPECT_FALSE(pool.Take("a"));
  EXPECT_FALSE(pool.Take("c"));

  // b's 4 (put at 3 s) has been idle 10 s at the next look, 5 only 9 s.
  clock.Advance(9s);
  pool.Prune();
  EXPECT_EQ(closed, 3);
  EXPECT_EQ(pool.Expired(), 1u);
  clock.Advance(1s);
  EXPECT_FALSE(pool.Take("b"));  // expired on the way out
  EXPECT_EQ(closed, 4);
  EXPECT_EQ(pool.Expired(), 2u);

  pool.Put("b", conn(6));
  pool.Close();
  EXPECT_EQ(closed, 5);
  pool.Put("b", conn(7));  // closed pools keep nothing
  EXPECT_EQ(closed, 6);
  EXPECT_EQ(pool.Idle(), 0u);
  EXPECT_EQ(pool.Dropped(), 4u);
  got.reset();
}

// The pool's own task closes connections that outlive the idle limit.
TEST(IdlePool, ReaperClosesExpiredConnections) {
  FakeClock clock;
  std::atomic<int> closed{0};
  IdlePool<FakeConn> pool(IdlePoolLimits{.per_host = 2, .total = 3, .idle = 4s}, clock);
  pool.Put("a", std::make_unique<FakeConn>(1, &closed));
  ASSERT_TRUE(clock.WaitForSleepers(1));
  for (int i = 0; i < 4 && closed == 0; ++i) {
    int64_t woke = clock.Wakeups();
    clock.Advance(1s);
    ASSERT_TRUE(clock.WaitForWakeups(woke + 1));
    ASSERT_TRUE(clock.WaitForSleepers(1));
  }
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(pool.Idle(), 0u);
}

}  // namespace
}  // namespace nubrix::net
