// Bounded queues in the manner of Go channels, and a Selector that waits on
// many of them (and a stop token) at once without polling.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace nubrix {

// Wakes a Selector when any of its queues may have become ready.
class Waker {
 public:
  void Wake() {
    {
      std::lock_guard lk(mu_);
      ++seq_;
    }
    cv_.notify_all();
  }

 private:
  friend class Selector;
  std::mutex mu_;  // guards seq_
  std::condition_variable_any cv_;
  uint64_t seq_ = 0;
};

class ChanBase {
 public:
  virtual ~ChanBase() = default;
  void AddWaker(Waker* w) {
    std::lock_guard lk(mu_);
    wakers_.push_back(w);
  }
  void RemoveWaker(Waker* w) {
    std::lock_guard lk(mu_);
    wakers_.erase(std::remove(wakers_.begin(), wakers_.end(), w), wakers_.end());
  }

 protected:
  // Called with mu_ held after an item was added (one taker is woken: the
  // item is for one of them) or the queue was closed (all are).
  void NotifyLocked(bool all = false) {
    if (all) {
      cv_.notify_all();
    } else {
      cv_.notify_one();
    }
    for (Waker* w : wakers_) w->Wake();
  }
  std::mutex mu_;  // guards wakers_ and the queue's items, capacity use and closing
  std::condition_variable_any cv_;  // takers wait here for an item
  std::vector<Waker*> wakers_;
};

// A FIFO queue of fixed capacity. Capacity 0 is allowed and never holds an
// item: TryPush always fails on it (an offer to nobody).
template <class T>
class Chan : public ChanBase {
 public:
  explicit Chan(size_t capacity) : capacity_(capacity) {}

  size_t capacity() const { return capacity_; }
  size_t size() {
    std::lock_guard lk(mu_);
    return items_.size();
  }
  bool closed() {
    std::lock_guard lk(mu_);
    return closed_;
  }

  // Non-blocking offer; false (item dropped) when full or closed.
  bool TryPush(T v) {
    std::lock_guard lk(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(v));
    NotifyLocked();
    return true;
  }

  // Never fails on a full queue: the oldest item makes room (a queue of
  // state, where only the newest value counts). False only when closed or
  // of capacity 0.
  bool PushReplacingOldest(T v) {
    std::lock_guard lk(mu_);
    if (closed_ || capacity_ == 0) return false;
    if (items_.size() >= capacity_) items_.pop_front();
    items_.push_back(std::move(v));
    NotifyLocked();
    return true;
  }

  // Waits for room; false when the token stops or the queue is closed.
  bool Push(T v, std::stop_token st) {
    std::unique_lock lk(mu_);
    if (!room_cv_.wait(lk, st, [&] { return closed_ || items_.size() < capacity_; })) {
      room_cv_.notify_one();  // a place freed for this giver goes to the next one
      return false;
    }
    if (closed_) return false;
    items_.push_back(std::move(v));
    NotifyLocked();
    return true;
  }

  std::optional<T> TryPop() {
    std::lock_guard lk(mu_);
    return PopLocked();
  }

  // As TryPop; `drained` tells, in the same look, that the queue is closed
  // and empty: no item will ever come.
  std::optional<T> TryPop(bool* drained) {
    std::lock_guard lk(mu_);
    *drained = closed_ && items_.empty();
    return PopLocked();
  }

  // Waits for an item; nullopt when the token stops or the queue is closed
  // and drained.
  std::optional<T> Pop(std::stop_token st) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, st, [&] { return closed_ || !items_.empty(); });
    return PopLocked();
  }

  template <class Rep, class Period>
  std::optional<T> PopFor(std::chrono::duration<Rep, Period> d, std::stop_token st) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, st, d, [&] { return closed_ || !items_.empty(); });
    return PopLocked();
  }

  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    NotifyLocked(true);
    room_cv_.notify_all();
  }

 private:
  std::optional<T> PopLocked() {
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    room_cv_.notify_one();  // room for one blocked Push
    return v;
  }

  const size_t capacity_;
  // Givers wait here for room, apart from the takers, so that a hand-off
  // wakes one thread of the side it is for, never the whole crowd.
  std::condition_variable_any room_cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

template <class T>
using ChanPtr = std::shared_ptr<Chan<T>>;

template <class T>
ChanPtr<T> MakeChan(size_t capacity) {
  return std::make_shared<Chan<T>>(capacity);
}

// Waits on many queues at once, like Go's select. Queues are registered once
// and stay registered for the Selector's life, so a loop over ~40 queues
// costs nothing per wait beyond checking them.
class Selector {
 public:
  Selector() = default;
  Selector(const Selector&) = delete;
  Selector& operator=(const Selector&) = delete;
  ~Selector() {
    for (auto& c : cases_) c.chan->RemoveWaker(&waker_);
  }

  template <class T>
  void Add(ChanPtr<T> ch, std::function<void(T)> handler) {
    ch->AddWaker(&waker_);
    Case c;
    c.chan = ch;
    c.try_run = [ch, h = std::move(handler)]() {
      auto v = ch->TryPop();
      if (!v) return false;
      h(std::move(*v));
      return true;
    };
    cases_.push_back(std::move(c));
  }

  // As Add; once the queue is closed and drained, `on_drained` runs in
  // place of a handler (on every Wait after that: the caller ends its
  // loop there).
  template <class T>
  void Add(ChanPtr<T> ch, std::function<void(T)> handler, std::function<void()> on_drained) {
    ch->AddWaker(&waker_);
    Case c;
    c.chan = ch;
    c.try_run = [ch, h = std::move(handler), d = std::move(on_drained)]() {
      bool drained = false;
      auto v = ch->TryPop(&drained);
      if (v) {
        h(std::move(*v));
        return true;
      }
      if (!drained) return false;
      d();
      return true;
    };
    cases_.push_back(std::move(c));
  }

  // Runs the handler of one ready queue and returns true; returns false as
  // soon as the token stops. Queues are tried round-robin so that a busy one
  // cannot starve the rest.
  bool Wait(std::stop_token st) { return WaitImpl(st, nullptr); }

  // As Wait, but gives up after `d`; false on time-out or stop.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d, std::stop_token st) {
    auto deadline = std::chrono::steady_clock::now() + d;
    return WaitImpl(st, &deadline);
  }

 private:
  struct Case {
    std::shared_ptr<ChanBase> chan;
    std::function<bool()> try_run;
  };

  bool WaitImpl(std::stop_token st, const std::chrono::steady_clock::time_point* deadline) {
    while (!st.stop_requested()) {
      uint64_t seen;
      {
        std::lock_guard lk(waker_.mu_);
        seen = waker_.seq_;
      }
      const size_t n = cases_.size();
      for (size_t k = 0; k < n; ++k) {
        size_t idx = (next_ + k) % n;
        if (cases_[idx].try_run()) {
          next_ = (idx + 1) % n;
          return true;
        }
      }
      std::unique_lock lk(waker_.mu_);
      auto ready = [&] { return waker_.seq_ != seen; };
      if (deadline) {
        if (!waker_.cv_.wait_until(lk, st, *deadline, ready)) {
          if (std::chrono::steady_clock::now() >= *deadline) return false;
        }
      } else {
        waker_.cv_.wait(lk, st, ready);
      }
    }
    return false;
  }

  Waker waker_;
  std::vector<Case> cases_;
  size_t next_ = 0;
};

}  // namespace nubrix
