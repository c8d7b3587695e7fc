#include "base/clock.h"

#include <thread>

namespace nubrix {
namespace {

class RealClock : public Clock {
 public:
  TimePoint Now() override { return std::chrono::system_clock::now(); }
  Duration Steady() override { return std::chrono::steady_clock::now().time_since_epoch(); }
  bool Sleep(Duration d, std::stop_token st) override {
    if (d <= Duration::zero()) return !st.stop_requested();
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lk(mu);
    auto deadline = std::chrono::steady_clock::now() + d;
    // wait_until returns only on stop (pred true) or time-out.
    return !cv.wait_until(lk, st, deadline, [] { return false; }) && !st.stop_requested();
  }
};

}  // namespace

std::shared_ptr<Clock> SystemClockPtr() {
  static std::shared_ptr<Clock> clock = std::make_shared<RealClock>();
  return clock;
}

Clock& SystemClock() { return *SystemClockPtr(); }

FakeClock::FakeClock(TimePoint start) : now_(start) {}

Clock::TimePoint FakeClock::Now() {
  std::lock_guard lk(mu_);
  return now_;
}

bool FakeClock::Sleep(Duration d, std::stop_token st) {
  std::unique_lock lk(mu_);
  TimePoint deadline = now_ + d;
  ++sleepers_;
  cv_.notify_all();
  bool reached = cv_.wait(lk, st, [&] { return now_ >= deadline; });
  --sleepers_;
  ++wakeups_;
  cv_.notify_all();
  return reached && !st.stop_requested();
}

void FakeClock::Advance(Duration d) {
  std::lock_guard lk(mu_);
  now_ += d;
  cv_.notify_all();
}

void FakeClock::Set(TimePoint t) {
  std::lock_guard lk(mu_);
  now_ = t;
  cv_.notify_all();
}

int FakeClock::Sleepers() {
  std::lock_guard lk(mu_);
  return sleepers_;
}

bool FakeClock::WaitForSleepers(int n, std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return sleepers_ >= n; });
}

int64_t FakeClock::Wakeups() {
  std::lock_guard lk(mu_);
  return wakeups_;
}

bool FakeClock::WaitForWakeups(int64_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return wakeups_ >= n; });
}

}  // namespace nubrix
