/*
 * Paces downloads with a token bucket whose rate follows the user's limits and the count of
 * running games. Take charges the received bytes first and then sleeps off any debt. DownloadCap
 * works out the rate in force and hands it to SetRate on each change.
 */
#include "net/rate_limit.h"

#include <algorithm>
#include <chrono>

namespace nubrix::net {
namespace {
constexpr auto kLook = std::chrono::milliseconds(100);
}  // namespace

void RateLimiter::RefillLocked(Clock::TimePoint now) {
  // A clock set back refills nothing; one set forward at most a full bucket.
  auto elapsed = std::max(Clock::Duration::zero(), now - last_);
  last_ = now;
  tokens_ = std::min(burst_, tokens_ + std::chrono::duration<double>(elapsed).count() * static_cast<double>(rate_.load()));
}

void RateLimiter::SetRate(int64_t bytes_per_sec) {
  std::lock_guard lk(mu_);
  auto now = clock_.Now();
  // The time so far is paid at the old rate, before the new one takes effect.
  if (rate_ > 0) RefillLocked(now);
  last_ = now;
  int64_t old = rate_;
  int64_t rate = std::max<int64_t>(0, bytes_per_sec);
  rate_ = rate;
  // 1000000 bytes a second give a bucket of 100000; below 163840 the floor of 16384 holds.
  burst_ = std::max<double>(kMinBurst, static_cast<double>(rate) / 10);
  // From no cap to a cap: a full bucket, as at the start.
  if (old == 0) tokens_ = burst_;
  tokens_ = std::min(tokens_, burst_);
}

int64_t RateLimiter::Rate() const { return rate_; }

bool RateLimiter::Take(size_t bytes, std::stop_token st) {
  if (rate_.load(std::memory_order_relaxed) == 0) return !st.stop_requested();
  std::unique_lock lk(mu_);
  if (rate_ == 0) return !st.stop_requested();
  RefillLocked(clock_.Now());
  // At 1000000 a second, 350000 bytes against a full bucket leave a debt of 250000: 250 ms, slept
  // in looks of at most 100 ms.
  tokens_ -= static_cast<double>(bytes);
  while (tokens_ < 0) {
    if (rate_ == 0) {
      tokens_ = 0;
      break;
    }
    auto debt = std::chrono::duration<double>(-tokens_ / static_cast<double>(rate_.load()));
    // The cast rounds down; the extra microsecond keeps a tiny debt from giving a wait of zero.
    auto wait = std::min<Clock::Duration>(kLook, std::chrono::duration_cast<Clock::Duration>(debt) +
                                                     std::chrono::microseconds(1));
    lk.unlock();
    bool slept = clock_.Sleep(wait, st);
    lk.lock();
    if (!slept) return false;
    if (rate_ > 0) RefillLocked(clock_.Now());
  }
  return true;
}

void DownloadCap::SetLimits(int64_t limit, int64_t while_playing) {
  std::lock_guard lk(mu_);
  limit_ = std::max<int64_t>(0, limit);
  while_playing_ = std::max<int64_t>(0, while_playing);
  // Set under mu_, so rates reach the bucket in the order the limits changed.
  limiter_.SetRate(EffectiveLocked());
}

void DownloadCap::GameStarted() {
  std::lock_guard lk(mu_);
  ++games_;
  limiter_.SetRate(EffectiveLocked());
}

void DownloadCap::GameEnded() {
  std::lock_guard lk(mu_);
  if (games_ > 0) --games_;
  limiter_.SetRate(EffectiveLocked());
}

int64_t DownloadCap::Effective() const {
  std::lock_guard lk(mu_);
  return EffectiveLocked();
}

int64_t DownloadCap::EffectiveLocked() const {
  // 0 means no limit, so it never counts as the lower one: 0 and 2000000 give 2000000 during a
  // game.
  if (games_ == 0 || while_playing_ == 0) return limit_;
  return limit_ == 0 ? while_playing_ : std::min(limit_, while_playing_);
}

RateLimiter& DownloadLimiter() {
  static RateLimiter limiter(SystemClock());
  return limiter;
}

DownloadCap& GetDownloadCap() {
  static DownloadCap cap(DownloadLimiter());
  return cap;
}

}  // namespace nubrix::net
