// Progress of a download, check or patch: producers on many tasks add byte
// increments; one aggregator task keeps the totals, measures speeds over a
// short window on every tick and offers only the newest snapshot to its
// one consumer, so a slow consumer never holds the engine back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"

namespace nubrix::pack {

enum MetricName : uint8_t {
  MetricVerified = 1,  // bytes found intact on disk
  MetricReceived = 2,  // compressed or patch bytes taken from the network
  MetricWritten = 3,   // bytes written to disk
};

struct ProgressMetric {
  uint8_t name = 0;
  uint64_t value = 0;
};

struct Progress {
  float Total = 0;  // fraction done, from the owner's calculator
  float TotalSpeed = 0;
  uint64_t VerifiedBytes = 0;
  uint64_t VerifySpeed = 0;
  uint64_t ReceivedBytes = 0;
  uint64_t ReceiveSpeed = 0;
  uint64_t WrittenBytes = 0;
  uint64_t WriteSpeed = 0;
};

using ProgressCalculator = std::function<float(const Progress&)>;

// Average growth per tick of a running total over the last `maxIntervals`
// ticks: a byte count (uint64_t) or a fraction (float). A total not above 0
// restarts the window.
template <class T>
class ProgressSpeed {
 public:
  explicit ProgressSpeed(int max_intervals) : maxIntervals(max_intervals) {}
  T Set(T total);
  const std::vector<T>& samples() const { return values; }

 private:
  int maxIntervals;
  std::vector<T> values;
};
using ProgressSpeedInteger = ProgressSpeed<uint64_t>;
using ProgressSpeedFloat = ProgressSpeed<float>;

class ProgressReceiver {
 public:
  virtual ~ProgressReceiver() = default;
  virtual void Add(ProgressMetric metric) = 0;
  virtual void SetCalculator(ProgressCalculator calc) = 0;
};

class ProgressAggregator : public ProgressReceiver {
 public:
  // Starts the aggregator task, ticking every `interval` of `clock`.
  ProgressAggregator(std::chrono::nanoseconds interval, std::shared_ptr<Clock> clock = SystemClockPtr());
  ~ProgressAggregator() override;
  ProgressAggregator(const ProgressAggregator&) = delete;
  ProgressAggregator& operator=(const ProgressAggregator&) = delete;

  // Never waits; dropped once stopped.
  void Add(ProgressMetric metric) override;
  void SetCalculator(ProgressCalculator calc) override;
  // Holds at most the newest snapshot.
  ChanPtr<Progress> GetChan() const { return out_; }
  // Ends the task; nothing is published afterwards. Idempotent.
  void Stop();
  // Ticks handled so far (lets a consumer or a test tell snapshots apart).
  uint64_t Ticks() const { return ticks_done_.load(); }

 private:
  void Run(std::stop_token st);
  void Tick();

  std::chrono::nanoseconds interval_;
  std::shared_ptr<Clock> clock_;
  Progress state_;
  ProgressSpeedFloat totalMeter{30};
  ProgressSpeedInteger receiveMeter{5};
  ProgressSpeedInteger verifyMeter{5};
  ProgressSpeedInteger writeMeter{5};
  // Running totals, added to by any producer, read by the task each tick.
  std::atomic<uint64_t> verified_{0}, received_{0}, written_{0};
  ChanPtr<Progress> out_ = MakeChan<Progress>(1);
  ChanPtr<bool> ticks_ = MakeChan<bool>(1);
  std::atomic<bool> stopped_{false};
  std::atomic<uint64_t> ticks_done_{0};
  std::mutex calc_mu_;
  ProgressCalculator calcTotal;
  std::stop_source stop_;
  std::jthread ticker_;
  std::jthread task_;
};

// Shared ownership form used by the engine's owners.
std::shared_ptr<ProgressAggregator> NewProgressAggregator(std::chrono::nanoseconds interval,
                                                          std::shared_ptr<Clock> clock = SystemClockPtr());

}  // namespace nubrix::pack
