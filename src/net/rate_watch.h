// Tells when a transfer has become too slow to keep: fewer than a minimum
// number of bytes per second over a window. Only time spent waiting for
// data counts, so a reader that pauses between reads (a busy disk behind
// it) is never blamed for the server's silence it caused itself, while a
// server trickling a byte now and then is cut within about one window.
#pragma once

#include <chrono>
#include <cstdint>

namespace nubrix::net {

class RateWatch {
 public:
  // A rate of 0 (or an empty window) switches the watch off.
  RateWatch(int64_t min_bytes_per_sec, std::chrono::milliseconds window)
      : window_(window),
        needed_(min_bytes_per_sec > 0 && window.count() > 0
                    ? static_cast<uint64_t>(min_bytes_per_sec) * static_cast<uint64_t>(window.count()) / 1000
                    : 0) {}

  bool Enabled() const { return needed_ > 0; }

  // The longest the next read may wait before the transfer counts as too
  // slow: the rest of this window, plus the next one when this window
  // already has its bytes.
  std::chrono::milliseconds Allowance() const {
    if (!Enabled()) return std::chrono::milliseconds::max();
    std::chrono::nanoseconds left = window_ - waited_;
    if (bytes_ >= needed_) left += window_;
    return std::chrono::duration_cast<std::chrono::milliseconds>(left);
  }

  // Records one read that waited `waited` and brought `bytes`. False when a
  // window closed with fewer bytes than the rate asks for.
  bool Record(std::chrono::nanoseconds waited, uint64_t bytes) {
    if (!Enabled()) return true;
    waited_ += waited;
    bytes_ += bytes;
    while (waited_ >= window_) {
      if (bytes_ < needed_) return false;
      waited_ -= window_;
      bytes_ = 0;
    }
    return true;
  }

 private:
  std::chrono::nanoseconds window_;
  uint64_t needed_;
  std::chrono::nanoseconds waited_{0};
  uint64_t bytes_ = 0;
};

}  // namespace nubrix::net
