#include "pack/content/staged_pipeline.h"

#include <thread>

#include "base/thread_start.h"

namespace nubrix::pack {

void RunStages(const std::function<void(std::stop_token)>& supervise,
               const std::vector<std::function<void()>>& stages) {
  // Started as the task's own threads: they inherit its setup (background
  // disk I/O) on every system.
  std::jthread supervisor = StartThread([&](std::stop_token st) { supervise(st); });
  {
    std::vector<std::jthread> threads;
    threads.reserve(stages.size());
    for (const auto& stage : stages) threads.push_back(StartThread(stage));
  }  // joins every stage
  supervisor.request_stop();
  supervisor.join();
}

void Supervisor::Run(std::stop_token st) {
  const bool ticking = tick_period_ > Clock::Duration::zero() && on_tick_;
  Clock::Duration next_tick = clock_.Steady() + tick_period_;
  // kNever: no alarm (a plain value rather than an optional: GCC's i686
  // build takes the optional's comparison for a read of an unset value).
  constexpr Clock::Duration kNever = Clock::Duration::max();
  Clock::Duration armed = kNever;
  while (!st.stop_requested()) {
    const Clock::Duration now = clock_.Steady();
    while (!due_.empty() && due_.begin()->first <= now) {
      auto fire = std::move(due_.begin()->second);
      due_.erase(due_.begin());
      fire();
    }
    if (ticking && now >= next_tick) {
      on_tick_();
      next_tick = now + tick_period_;
    }
    Clock::Duration until = ticking ? next_tick : kNever;
    if (!due_.empty() && due_.begin()->first < until) until = due_.begin()->first;
    // The alarm is moved only when the next time changes: a report costs no
    // wake of the timer's thread.
    if (until != armed) {
      if (until != kNever) {
        timer_.Reset(until);
      } else {
        timer_.Stop();
      }
      armed = until;
    }
    if (!sel_.Wait(st)) break;
    // A firing means the armed time has come: arm again for the next one.
    if (armed != kNever && clock_.Steady() >= armed) armed = kNever;
  }
}

}  // namespace nubrix::pack
