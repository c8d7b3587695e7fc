// A one-shot alarm on a Clock, seen as a queue so that a Selector waits for
// it beside its other queues: when the clock reaches the deadline, the
// deadline is put on Fired(). Its thread sleeps on the clock, so a
// FakeClock moves it and a test decides when a window ends.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "base/chan.h"
#include "base/clock.h"

namespace nubrix {

class ClockTimer {
 public:
  explicit ClockTimer(Clock& clock);
  ~ClockTimer();
  ClockTimer(const ClockTimer&) = delete;
  ClockTimer& operator=(const ClockTimer&) = delete;

  // Arms the alarm for `deadline` on the clock's Steady() scale, in place
  // of the deadline before; a firing already on Fired() stays there.
  void Reset(Clock::Duration deadline);
  // Disarms it (a firing already on Fired() stays).
  void Stop();

  // One place: a firing that finds an older one still there replaces it,
  // and losing the older says nothing the newer does not.
  const ChanPtr<Clock::Duration>& Fired() const { return fired_; }

 private:
  void Loop(std::stop_token st);

  Clock& clock_;
  ChanPtr<Clock::Duration> fired_ = MakeChan<Clock::Duration>(1);
  std::mutex mu_;  // guards the three below
  std::condition_variable_any armed_cv_;
  std::optional<Clock::Duration> deadline_;
  uint64_t generation_ = 0;  // counts Reset and Stop, so a nap knows it is stale
  std::stop_source* nap_ = nullptr;  // the sleep in progress, cut short by Reset and Stop
  std::jthread thread_;
};

}  // namespace nubrix
