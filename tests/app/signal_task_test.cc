#include "app/signal_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/os_signals.h"

namespace nubrix::app {
namespace {

TEST(SignalTask, OneValueCancelsTheContextAndQuitsTheUiOnce) {
  auto signals = MakeChan<int>(1);
  std::stop_source ctx;
  QuitLatch latch;
  std::atomic<int> quits{0};
  SignalTask task(signals, ctx, [&] {
    ++quits;
    latch.Release();
  });
  EXPECT_FALSE(ctx.stop_requested());
  EXPECT_TRUE(signals->TryPush(kInterruptSignal));
  latch.Wait();
  EXPECT_TRUE(ctx.stop_requested());
  // Later values find nobody; the queue of one just fills up.
  signals->TryPush(kInterruptSignal);
  EXPECT_FALSE(signals->TryPush(kInterruptSignal));
  EXPECT_EQ(quits.load(), 1);
}

TEST(SignalTask, EndsQuietlyWhenDestroyedWithoutASignal) {
  std::stop_source ctx;
  bool quit = false;
  { SignalTask task(MakeChan<int>(1), ctx, [&] { quit = true; }); }
  EXPECT_FALSE(ctx.stop_requested());
  EXPECT_FALSE(quit);
}

}  // namespace
}  // namespace nubrix::app
