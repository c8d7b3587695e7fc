/*
 * Checks speed measurement over a window of samples and the aggregator that turns counted bytes
 * into progress snapshots. The meters are called directly with running totals. The aggregator runs
 * on a fake clock, so each test adds metrics, drives one tick at a time and then pops the snapshot
 * from the channel.
 */
#include "pack/format/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace nubrix::pack {
namespace {

using namespace std::chrono_literals;

TEST(ProgressSpeed, IntegerMeterWindow) {
  struct Case {
    const char* name;
    std::vector<uint64_t> totals;
    std::vector<uint64_t> speeds;
  } cases[] = {
      {"growing", {100, 300, 600}, {0, 200, 250}},
      {"window of five", {1, 2, 3, 4, 5, 6, 7}, {0, 1, 1, 1, 1, 1, 1}},
      {"zero restarts", {100, 300, 0, 50, 80}, {0, 200, 0, 0, 30}},
  };
  for (const Case& c : cases) {
    ProgressSpeedInteger m(5);
    for (size_t i = 0; i < c.totals.size(); ++i) EXPECT_EQ(m.Set(c.totals[i]), c.speeds[i]) << c.name << " #" << i;
  }
  ProgressSpeedInteger m(5);
  for (uint64_t t = 1; t <= 7; ++t) m.Set(t);
  EXPECT_EQ(m.samples(), (std::vector<uint64_t>{3, 4, 5, 6, 7}));
  m.Set(8);  // a full window alternates between six and five samples
  EXPECT_EQ(m.samples().size(), 6u);
}

TEST(ProgressSpeed, FloatMeterRestartsAtOrBelowZero) {
  ProgressSpeedFloat m(30);
  EXPECT_EQ(m.Set(0.1f), 0.0f);
  EXPECT_FLOAT_EQ(m.Set(0.3f), 0.2f);
  EXPECT_EQ(m.Set(-1.0f), 0.0f);
  // The value that restarts the meter is not kept as a sample, so 0.5 below counts as the first
  // one.
  EXPECT_TRUE(m.samples().empty());
  EXPECT_EQ(m.Set(0.5f), 0.0f);
}

class AggregatorTest : public ::testing::Test {
 protected:
  void Tick() {
    uint64_t before = agg->Ticks();
    // The clock may move only once the aggregator sleeps on it; an earlier advance could be missed
    // and the tick would not come. The loop then waits up to 10 seconds of real time for the tick
    // to be counted.
    ASSERT_TRUE(clock->WaitForSleepers(1, 10s));
    clock->Advance(1s);
    for (int i = 0; i < 1000 && agg->Ticks() == before; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(agg->Ticks(), before + 1);
  }

  // Declared before agg, whose initializer uses it; members are initialized in this order.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<ProgressAggregator> agg = NewProgressAggregator(1s, clock);
};

TEST_F(AggregatorTest, CountsMetricsAndMeasuresSpeedsPerTick) {
  agg->SetCalculator([](const Progress& p) { return static_cast<float>(p.VerifiedBytes + p.WrittenBytes) / 100.0f; });
  agg->Add({MetricVerified, 10});
  agg->Add({MetricReceived, 20});
  agg->Add({MetricWritten, 30});
  agg->Add({MetricWritten, 0});
  agg->Add({9, 1000});  // unknown counter
  Tick();
  auto p = agg->GetChan()->TryPop();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->VerifiedBytes, 10u);
  EXPECT_EQ(p->ReceivedBytes, 20u);
  EXPECT_EQ(p->WrittenBytes, 30u);
  // (10 verified + 30 written) / 100; the received bytes are not part of this calculator.
  EXPECT_FLOAT_EQ(p->Total, 0.4f);
  EXPECT_EQ(p->ReceiveSpeed, 0u);  // one sample: no speed before the second tick
  EXPECT_EQ(p->TotalSpeed, 0.0f);

  agg->Add({MetricReceived, 100});
  agg->Add({MetricWritten, 10});
  Tick();
  p = agg->GetChan()->TryPop();
  ASSERT_TRUE(p);
  // Counters are running totals, so the speed is 120 - 20 = 100. Verified stays at 10 and gives 0,
  // and the total goes from 0.4 to 0.5.
  EXPECT_EQ(p->ReceiveSpeed, 100u);
  EXPECT_EQ(p->WriteSpeed, 10u);
  EXPECT_EQ(p->VerifySpeed, 0u);
  EXPECT_FLOAT_EQ(p->TotalSpeed, 0.1f);
}

TEST_F(AggregatorTest, ConsumerSeesOnlyTheNewestSnapshotAndNothingAfterStop) {
  for (int i = 1; i <= 3; ++i) {
    agg->Add({MetricWritten, 5});
    Tick();
  }
  auto p = agg->GetChan()->TryPop();
  ASSERT_TRUE(p);
  // Three ticks passed without a read, yet one snapshot waits, with the full 15 bytes: a newer
  // snapshot replaces the unread one.
  EXPECT_EQ(p->WrittenBytes, 15u);
  EXPECT_EQ(p->Total, 0.0f);  // no calculator installed
  EXPECT_FALSE(agg->GetChan()->TryPop());

  agg->Stop();
  for (int i = 0; i < 20; ++i) agg->Add({MetricWritten, 5});  // more than the queue holds: must not block
  clock->Advance(5s);
  // Gives a thread that still ran after Stop real time to tick, so that the checks below would
  // catch it.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(agg->GetChan()->TryPop());
  EXPECT_EQ(agg->Ticks(), 3u);
}

}  // namespace
}  // namespace nubrix::pack
