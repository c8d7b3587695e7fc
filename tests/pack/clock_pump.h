// Runs a FakeClock forward on its own while a pipeline works, a step at a
// time, so that a run whose windows and back-offs add up to minutes of the
// clock takes a moment. What a test reads from the clock (when a request
// came, which tick saw what) is exact whatever the pace: a deadline of the
// clock is never met early.
#pragma once

#include <chrono>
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

}  // namespace nubrix::pack::testing
