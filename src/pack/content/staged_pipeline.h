// The frame that the content pipeline and a patch step's patching both run
// in: stages on threads of their own joined by bounded queues, a grouping
// stage that gathers work lying back to back into one range request, and a
// supervisor that owns the counters, answers the stages' reports, keeps the
// retries that wait and looks at its counters on a tick. Every time it
// reads comes from one Clock, so that a window, a tick or a back-off is
// tested by moving a FakeClock instead of by waiting.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/clock_timer.h"
#include "net/progressive_delay.h"

namespace nubrix::pack {

// Runs each stage on a thread of its own and `supervise` on another; once
// every stage has ended, stops the supervisor and returns when it has.
void RunStages(const std::function<void(std::stop_token)>& supervise,
               const std::vector<std::function<void()>>& stages);

// The grouping stage: takes items (alone or in runs) from `in` and passes
// on groups to `out`. An item joins the open group when `joins` says it
// follows the group's last one; otherwise the open group goes first. A
// group left open for `window` of the clock goes as it is. Ends when `st`
// stops, `out` refuses a group, or `in` is closed and drained (a group
// still open then is dropped: the input closes only once all is done).
template <class Item>
using JoinsGroup = std::function<bool(const std::vector<Item>& open, const Item& next)>;

template <class Run, class Item>
void RunGrouping(Clock& clock, Clock::Duration window, const ChanPtr<Run>& in,
                 const ChanPtr<std::vector<Item>>& out, const JoinsGroup<Item>& joins, std::stop_token st) {
  std::vector<Item> open;
  bool going = true;
  auto pass_on = [&] {
    if (open.empty()) return;
    going = out->Push(std::move(open), st);
    open = std::vector<Item>();
  };
  auto take = [&](Item item) {
    if (!open.empty() && !joins(open, item)) pass_on();
    if (going) open.push_back(std::move(item));
  };
  ClockTimer window_end(clock);
  window_end.Reset(clock.Steady() + window);
  Selector sel;
  sel.Add<Run>(
      in,
      [&](Run run) {
        if constexpr (std::is_same_v<Run, std::vector<Item>>) {
          for (Item& item : run) {
            take(std::move(item));
            if (!going) return;
          }
        } else {
          take(std::move(run));
        }
      },
      [&] { going = false; });
  sel.Add<Clock::Duration>(window_end.Fired(), [&](Clock::Duration) {
    pass_on();
    window_end.Reset(clock.Steady() + window);
  });
  while (going && sel.Wait(st)) {
  }
}

// The supervisor's loop: handlers for the stages' reports, a tick, and work
// put off until a time of the clock. Everything runs on the thread that
// calls Run, one thing at a time, so the handlers own what they touch
// without locks; no handler waits.
class Supervisor {
 public:
  explicit Supervisor(Clock& clock) : clock_(clock), timer_(clock) {
    sel_.Add<Clock::Duration>(timer_.Fired(), [](Clock::Duration) {});  // Run looks at the time itself
  }

  Clock& clock() { return clock_; }

  template <class T>
  void On(ChanPtr<T> ch, std::function<void(T)> handler) {
    sel_.Add<T>(std::move(ch), std::move(handler));
  }

  // `on_tick` runs every `period` of the clock, counted from Run.
  void Every(Clock::Duration period, std::function<void()> on_tick) {
    tick_period_ = period;
    on_tick_ = std::move(on_tick);
  }

  // Runs `fire` once `delay` of the clock has passed; work put off runs in
  // order of its time (work of the same time in the order given). Unbounded:
  // it holds at most one item per file in flight.
  void After(Clock::Duration delay, std::function<void()> fire) {
    due_.emplace(clock_.Steady() + delay, std::move(fire));
  }
  size_t PutOff() const { return due_.size(); }

  // Until `st` stops.
  void Run(std::stop_token st);

 private:
  Clock& clock_;
  ClockTimer timer_;
  Selector sel_;
  Clock::Duration tick_period_{0};
  std::function<void()> on_tick_;
  std::multimap<Clock::Duration, std::function<void()>> due_;
};

// The back-off of a retry queue, per item: the first failure is retried at
// once, later ones after the toolkit's progressive delay (fast, middle and
// slow phases, with its jitter), never later than `cap`.
template <class Key>
class RetryBackOff {
 public:
  RetryBackOff(Clock& clock, Clock::Duration cap) : clock_(clock), cap_(cap) {}

  // The wait before retrying `key` after this failure, which it counts.
  Clock::Duration Next(const Key& key) {
    auto& d = delays_[key];
    if (!d) d = std::make_unique<tools::ProgressiveDelay>(clock_, 3, 1, 10, 10, 30);
    Clock::Duration wait{0};
    if (d->attempts() > 0) wait = std::min<Clock::Duration>(cap_, d->GetPreferredTimeout());
    d->Fail();
    return wait;
  }

 private:
  Clock& clock_;
  Clock::Duration cap_;
  std::map<Key, std::unique_ptr<tools::ProgressiveDelay>> delays_;
};

}  // namespace nubrix::pack
