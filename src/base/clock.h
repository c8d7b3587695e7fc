// Time as a dependency: components take a Clock so that rules measured in
// minutes or days test in milliseconds with FakeClock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace nubrix {

class Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using Duration = std::chrono::nanoseconds;

  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Sleeps for `d` unless the token stops first; true when the full time
  // passed, false when stopped.
  virtual bool Sleep(Duration d, std::stop_token st) = 0;
  // Time since an arbitrary start that never goes back, the scale Sleep
  // measures on: deadlines of waits are taken from it, so that a user who
  // sets the system's time back does not hold a window open for an hour.
  // A clock whose Now only moves forward may leave it as it is.
  virtual Duration Steady() { return Now().time_since_epoch(); }

  int64_t UnixSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
  }
  int64_t UnixMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Now().time_since_epoch()).count();
  }
};

// The real clock (wall time for Now, a monotonic wait for Sleep).
Clock& SystemClock();
std::shared_ptr<Clock> SystemClockPtr();

// A clock that only moves when told to. Sleepers wake when Advance passes
// their deadline (or their token stops).
class FakeClock : public Clock {
 public:
  explicit FakeClock(TimePoint start = TimePoint(std::chrono::seconds(1700000000)));

  TimePoint Now() override;
  bool Sleep(Duration d, std::stop_token st) override;

  void Advance(Duration d);
  void Set(TimePoint t);
  // Number of tasks currently inside Sleep; lets tests wait until a task
  // has reached its sleep before advancing.
  int Sleepers();
  // Blocks (really) until at least `n` tasks sleep or `timeout` passes.
  bool WaitForSleepers(int n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Sleeps that have ended so far; with WaitForWakeups a test knows that a
  // periodic task has passed its deadline and slept again.
  int64_t Wakeups();
  bool WaitForWakeups(int64_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  std::mutex mu_;  // guards now_, sleepers_, wakeups_
  std::condition_variable_any cv_;
  TimePoint now_;
  int sleepers_ = 0;
  int64_t wakeups_ = 0;
};

}  // namespace nubrix
