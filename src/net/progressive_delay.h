// The retry back-off of the components that talk to the service: fast,
// middle and slow phases by failures since the last success, plus up to a
// minute of jitter taken from the clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "base/clock.h"

namespace nubrix::tools {

class ProgressiveDelay {
 public:
  explicit ProgressiveDelay(Clock& clock = SystemClock(), int64_t fast_attempts_limit = 3,
                            int64_t fast_min_timeout = 5, int64_t middle_attempts_limit = 10,
                            int64_t middle_min_timeout = 60, int64_t slow_min_timeout = 300)
      : clock_(&clock),
        fast_attempts_limit_(fast_attempts_limit),
        fast_min_timeout_(fast_min_timeout),
        middle_attempts_limit_(middle_attempts_limit),
        middle_min_timeout_(middle_min_timeout),
        slow_min_timeout_(slow_min_timeout) {}

  void Fail() { attempts_.fetch_add(1); }
  void Success() { attempts_.store(0); }
  int64_t attempts() const { return attempts_.load(); }

  // Base of the current phase plus (milliseconds of the clock mod 60)
  // seconds of jitter. Changes nothing.
  std::chrono::seconds GetPreferredTimeout() const {
    int64_t jitter = clock_->UnixMillis() % 60;
    if (jitter < 0) jitter += 60;
    int64_t a = attempts_.load();
    int64_t base = a < fast_attempts_limit_     ? fast_min_timeout_
                   : a < middle_attempts_limit_ ? middle_min_timeout_
                                                : slow_min_timeout_;
    return std::chrono::seconds(base + jitter);
  }

 private:
  Clock* clock_;
  std::atomic<int64_t> attempts_{0};
  int64_t fast_attempts_limit_;
  int64_t fast_min_timeout_;
  int64_t middle_attempts_limit_;
  int64_t middle_min_timeout_;
  int64_t slow_min_timeout_;
};

}  // namespace nubrix::tools
