#include "pack/content/staged_pipeline.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nubrix::pack {
namespace {

using namespace std::chrono_literals;
using Ints = std::vector<int>;

template <class Pred>
bool Eventually(Pred pred) {
  for (int i = 0; i < 5000 && !pred(); ++i) std::this_thread::sleep_for(1ms);
  return pred();
}

// Items that follow each other form one group; a gap passes the open group
// on at once, and a group left open goes when the window of the clock
// ends, measured from the last group passed on by time.
TEST(StagedPipelineTest, AGroupWaitsForTheWindowOfTheClockAndAGapPassesItOnAtOnce) {
  FakeClock clock;
  auto in = MakeChan<Ints>(10);
  auto out = MakeChan<Ints>(10);
  std::jthread grouping([&](std::stop_token st) {
    RunGrouping<Ints, int>(clock, 100ms, in, out, [](const Ints& open, const int& next) { return open.back() + 1 == next; },
                          st);
  });
  ASSERT_TRUE(clock.WaitForSleepers(1));  // the window's alarm
  for (Ints r : {Ints{1, 2}, Ints{3}, Ints{7}, Ints{8}}) ASSERT_TRUE(in->Push(r, {}));
  auto g = out->PopFor(5s, {});
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, (Ints{1, 2, 3}));
  // Once the stage has taken 8 it handles the window's end only after it.
  ASSERT_TRUE(Eventually([&] { return in->size() == 0; }));
  clock.Advance(99ms);
  EXPECT_FALSE(out->PopFor(20ms, {}));
  clock.Advance(1ms);
  g = out->PopFor(5s, {});
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, (Ints{7, 8}));
  // The next window counts from there.
  ASSERT_TRUE(in->Push(Ints{20}, {}));
  ASSERT_TRUE(Eventually([&] { return in->size() == 0; }));
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(99ms);
  EXPECT_FALSE(out->PopFor(20ms, {}));
  clock.Advance(1ms);
  g = out->PopFor(5s, {});
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, (Ints{20}));
  // A closed input ends the stage.
  in->Close();
  grouping.join();
}

// Work put off runs in order of its time on the clock (work of one time in
// the order given), before the tick of the same moment; a handler may put
// off more.
TEST(StagedPipelineTest, SupervisorRunsPutOffWorkInOrderOfTheClockBesideItsTick) {
  FakeClock clock;
  const Clock::Duration start = clock.Steady();
  std::mutex mu;
  std::vector<std::string> seen;
  auto note = [&](const std::string& what) {
    std::lock_guard lk(mu);
    seen.push_back(what + "@" +
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(clock.Steady() - start).count()));
  };
  auto count = [&] {
    std::lock_guard lk(mu);
    return seen.size();
  };
  Supervisor sup(clock);
  sup.Every(1s, [&] { note("tick"); });
  sup.After(2500ms, [&] { note("c"); });
  sup.After(500ms, [&] { note("a"); });
  sup.After(500ms, [&] { note("b"); });
  auto reports = MakeChan<int>(1);
  sup.On<int>(reports, [&](int seconds) {
    note("report");
    sup.After(std::chrono::seconds(seconds), [&] { note("late"); });
  });
  std::jthread run([&](std::stop_token st) { sup.Run(st); });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  const struct {
    Clock::Duration advance;
    size_t seen;
  } steps[] = {{500ms, 2}, {500ms, 3}, {0ms, 4}, {1000ms, 6}, {500ms, 7}};
  for (const auto& step : steps) {
    if (step.advance == 0ms) {
      ASSERT_TRUE(reports->Push(1, {}));
    } else {
      clock.Advance(step.advance);
    }
    ASSERT_TRUE(Eventually([&] { return count() >= step.seen; })) << count();
  }
  run.request_stop();
  run.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"a@500", "b@500", "tick@1000", "report@1000", "late@2000", "tick@2000",
                                            "c@2500"}));
}

}  // namespace
}  // namespace nubrix::pack
