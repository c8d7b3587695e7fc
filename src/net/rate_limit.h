// The download cap: one token bucket that every transfer of the shared HTTP
// client draws from, so that four ranges in flight, a patch and the
// self-update together stay under the user's limit instead of each taking
// the whole of it.
//
// A reader takes tokens for the bytes it has just received and, when the
// bucket is in debt, waits until the debt is paid. Waiting readers look at
// the rate again at least every 100 ms, so a new limit (or none) applies to
// transfers already running within a fraction of a second. The bucket holds
// a tenth of a second's worth at most: a pause never buys a burst that would
// pull a 10-second average over the cap.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stop_token>

#include "base/clock.h"

namespace nubrix::net {

class RateLimiter {
 public:
  explicit RateLimiter(Clock& clock) : clock_(clock) {}

  // Bytes per second; 0 (or less) lifts the cap.
  void SetRate(int64_t bytes_per_sec);
  int64_t Rate() const;

  // Accounts `bytes` just received and returns once the cap allows them;
  // false when `st` stopped first.
  bool Take(size_t bytes, std::stop_token st);

  static constexpr int64_t kMinBurst = 16 << 10;

 private:
  void RefillLocked(Clock::TimePoint now);

  Clock& clock_;
  mutable std::mutex mu_;  // guards rate_'s writes, burst_, tokens_, last_
  // Written under the lock; read without it on the way in, so an uncapped
  // read costs no lock.
  std::atomic<int64_t> rate_{0};
  double burst_ = 0;
  double tokens_ = 0;  // below 0: a debt the readers wait out
  Clock::TimePoint last_{};
};

// The user's limits and whether a game the agent launched is running: the
// lower of the two limits applies while one is.
class DownloadCap {
 public:
  explicit DownloadCap(RateLimiter& limiter) : limiter_(limiter) {}

  // Bytes per second, 0 for none: the limit, and the one while playing.
  void SetLimits(int64_t limit, int64_t while_playing);
  // A play session began or ended.
  void GameStarted();
  void GameEnded();

  // The rate the bucket has now (0: none).
  int64_t Effective() const;

 private:
  int64_t EffectiveLocked() const;

  RateLimiter& limiter_;
  mutable std::mutex mu_;  // guards limit_, while_playing_, games_
  int64_t limit_ = 0;
  int64_t while_playing_ = 0;
  int games_ = 0;
};

// The process's bucket (on the system clock), which the shared HTTP client
// draws from, and the cap that sets its rate.
RateLimiter& DownloadLimiter();
DownloadCap& GetDownloadCap();

// A limit in megabytes (10^6 bytes) per second as the user enters it.
inline int64_t MegabytesPerSecond(int64_t mb) { return mb > 0 ? mb * 1000000 : 0; }

}  // namespace nubrix::net
