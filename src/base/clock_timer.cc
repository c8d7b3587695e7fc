#include "base/clock_timer.h"

namespace nubrix {

ClockTimer::ClockTimer(Clock& clock) : clock_(clock), thread_([this](std::stop_token st) { Loop(st); }) {}

ClockTimer::~ClockTimer() {
  thread_.request_stop();
  thread_.join();
}

void ClockTimer::Reset(Clock::Duration deadline) {
  std::lock_guard lk(mu_);
  deadline_ = deadline;
  ++generation_;
  if (nap_) nap_->request_stop();
  armed_cv_.notify_all();
}

void ClockTimer::Stop() {
  std::lock_guard lk(mu_);
  deadline_.reset();
  ++generation_;
  if (nap_) nap_->request_stop();
}

void ClockTimer::Loop(std::stop_token st) {
  std::unique_lock lk(mu_);
  while (!st.stop_requested()) {
    if (!deadline_) {
      armed_cv_.wait(lk, st, [&] { return deadline_.has_value(); });
      continue;
    }
    const Clock::Duration deadline = *deadline_;
    const uint64_t generation = generation_;
    std::stop_source nap;
    nap_ = &nap;
    lk.unlock();
    bool reached;
    {
      std::stop_callback quit(st, [&nap] { nap.request_stop(); });
      Clock::Duration left = deadline - clock_.Steady();
      reached = left <= Clock::Duration::zero() ? !nap.stop_requested() : clock_.Sleep(left, nap.get_token());
    }
    lk.lock();
    nap_ = nullptr;
    if (reached && generation == generation_) {
      deadline_.reset();
      fired_->PushReplacingOldest(deadline);
    }
  }
}

}  // namespace nubrix
