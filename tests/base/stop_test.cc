#include "base/stop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace nubrix {
namespace {

TEST(LinkedStopSource, StopsWhenEitherTokenStopsButNeverStopsThem) {
  // Which source stops: 0 the first linked one, 1 the second, 2 the linked
  // source itself.
  for (int which : {0, 1, 2}) {
    SCOPED_TRACE(which);
    std::stop_source first, second;
    LinkedStopSource both(first.get_token(), second.get_token());
    std::stop_token t = both.get_token();
    EXPECT_FALSE(t.stop_requested());
    if (which == 0) first.request_stop();
    if (which == 1) second.request_stop();
    if (which == 2) both.request_stop();
    EXPECT_TRUE(t.stop_requested());
    EXPECT_TRUE(both.stop_requested());
    // Stopping flows down only: a cancelled task never cancels the shutdown.
    EXPECT_EQ(first.stop_requested(), which == 0);
    EXPECT_EQ(second.stop_requested(), which == 1);
  }
}

TEST(LinkedStopSource, AlreadyStoppedOrNeverStoppingTokens) {
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_TRUE(LinkedStopSource(stopped.get_token()).stop_requested());
  EXPECT_TRUE(LinkedStopSource(std::stop_token{}, stopped.get_token()).stop_requested());

  LinkedStopSource idle{std::stop_token{}};
  EXPECT_TRUE(idle.get_token().stop_possible());
  EXPECT_FALSE(idle.stop_requested());
  idle.request_stop();
  EXPECT_TRUE(idle.get_token().stop_requested());
}

TEST(LinkedStopSource, WakesAWaiterAndUnlinksWhenDestroyed) {
  std::stop_source parent;
  std::stop_token kept;
  {
    // A token taken from the linked source stays valid after it is gone;
    // the parent's later stop no longer reaches it (the link is undone).
    LinkedStopSource child(parent.get_token());
    kept = child.get_token();
    std::jthread waiter([&] {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lk(mu);
      cv.wait(lk, kept, [] { return false; });
    });
    parent.request_stop();
  }
  EXPECT_TRUE(kept.stop_requested());

  std::stop_source later;
  std::stop_token orphan;
  {
    LinkedStopSource child(later.get_token());
    orphan = child.get_token();
  }
  later.request_stop();
  EXPECT_FALSE(orphan.stop_requested());
}

}  // namespace
}  // namespace nubrix
