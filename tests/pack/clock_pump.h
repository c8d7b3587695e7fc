// Runs a FakeClock forward on its own while a pipeline works, a step at a
// time, so that a run whose windows and back-offs add up to minutes of the
// clock takes a moment. What a test reads from the clock (when a request
// came, which tick saw what) is exact whatever the pace: a deadline of the
// clock is never met early.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "base/clock.h"

namespace nubrix::pack::testing {

class ClockPump {
 public:
  ClockPump(FakeClock& clock, Clock::Duration step)
      : thread_([&clock, step](std::stop_token st) {
          while (!st.stop_requested()) {
            clock.Advance(step);
            // Pacing only: the pipeline's threads get the processor between
            // steps.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        }) {}

 private:
  std::jthread thread_;
};

// A clock that runs by itself for a whole test program, for tests whose
// windows and ticks only have to pass: quickly, and never on the time of
// the machine.
inline std::shared_ptr<Clock> RunningClock() {
  static auto clock = std::make_shared<FakeClock>();
  static ClockPump pump(*clock, std::chrono::milliseconds(5));
  return clock;
}

}  // namespace nubrix::pack::testing
