#include "pack/format/progress.h"

#include <type_traits>
#include <utility>

namespace nubrix::pack {

template <class T>
T ProgressSpeed<T>::Set(T total) {
  if (!(total > 0)) {
    values.clear();
    return 0;
  }
  values.push_back(total);
  if (values.size() > static_cast<size_t>(maxIntervals) + 1) {
    values.erase(values.begin(), values.end() - maxIntervals);
  }
  if (values.size() < 2) return 0;
  // Byte totals only grow; a smaller sample would mean a caller error, so
  // it reads as no speed rather than a wrapped-around huge one.
  if constexpr (std::is_unsigned_v<T>) {
    if (values.back() < values.front()) return 0;
  }
  return (values.back() - values.front()) / static_cast<T>(values.size() - 1);
}

template class ProgressSpeed<uint64_t>;
template class ProgressSpeed<float>;

ProgressAggregator::ProgressAggregator(std::chrono::nanoseconds interval, std::shared_ptr<Clock> clock)
    : interval_(interval), clock_(std::move(clock)) {
  std::stop_token st = stop_.get_token();
  // Ticks like a Go ticker: one pending at most, extra ones dropped.
  ticker_ = std::jthread([this, st] {
    while (clock_->Sleep(interval_, st)) ticks_->TryPush(true);
  });
  task_ = std::jthread([this, st] { Run(st); });
}

ProgressAggregator::~ProgressAggregator() { Stop(); }

void ProgressAggregator::Add(ProgressMetric metric) {
  if (stopped_.load(std::memory_order_relaxed) || metric.value == 0) return;
  // Producers add to the running totals directly: a queue here cost every
  // chunk (and every small file) a lock and a wake-up of the aggregator
  // task, which only needs the totals once a tick.
  switch (metric.name) {
    case MetricVerified:
      verified_.fetch_add(metric.value, std::memory_order_relaxed);
      break;
    case MetricReceived:
      received_.fetch_add(metric.value, std::memory_order_relaxed);
      break;
    case MetricWritten:
      written_.fetch_add(metric.value, std::memory_order_relaxed);
      break;
    default:
      break;
  }
}

void ProgressAggregator::SetCalculator(ProgressCalculator calc) {
  std::lock_guard lk(calc_mu_);
  calcTotal = std::move(calc);
}

void ProgressAggregator::Stop() {
  stopped_.store(true);
  stop_.request_stop();
  if (ticker_.joinable()) ticker_.join();
  if (task_.joinable()) task_.join();
}

void ProgressAggregator::Tick() {
  // Increments added before the tick belong to it.
  state_.VerifiedBytes = verified_.load(std::memory_order_relaxed);
  state_.ReceivedBytes = received_.load(std::memory_order_relaxed);
  state_.WrittenBytes = written_.load(std::memory_order_relaxed);
  state_.ReceiveSpeed = receiveMeter.Set(state_.ReceivedBytes);
  state_.VerifySpeed = verifyMeter.Set(state_.VerifiedBytes);
  state_.WriteSpeed = writeMeter.Set(state_.WrittenBytes);
  ProgressCalculator calc;
  {
    std::lock_guard lk(calc_mu_);
    calc = calcTotal;
  }
  if (calc) {
    state_.Total = calc(state_);
    state_.TotalSpeed = totalMeter.Set(state_.Total);
  } else {
    state_.Total = 0;
    state_.TotalSpeed = 0;
  }
  out_->TryPop();  // a snapshot nobody read is stale now
  out_->TryPush(state_);
  ticks_done_.fetch_add(1);
}

void ProgressAggregator::Run(std::stop_token st) {
  Selector sel;
  sel.Add<bool>(ticks_, [this](bool) { Tick(); });
  while (sel.Wait(st)) {
  }
}

std::shared_ptr<ProgressAggregator> NewProgressAggregator(std::chrono::nanoseconds interval,
                                                          std::shared_ptr<Clock> clock) {
  return std::make_shared<ProgressAggregator>(interval, std::move(clock));
}

}  // namespace nubrix::pack
