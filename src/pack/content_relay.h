// An unbounded hand-over queue with its own delivery thread, so that a
// producer that must never block (the pipeline supervisor) can still feed a
// bounded queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/chan.h"

namespace nubrix::pack {

template <class T>
class Relay {
 public:
  // Delivers into `target`; gives up (dropping what is left) when `st` stops.
  Relay(ChanPtr<T> target, std::stop_token st) : target_(std::move(target)), st_(st) {
    thread_ = std::jthread([this](std::stop_token own) { Run(own); });
  }
  ~Relay() {
    thread_.request_stop();
    Wake();
  }

  void Put(T v) {
    {
      std::lock_guard lk(mu_);
      items_.push_back(std::move(v));
    }
    cv_.notify_all();
  }

 private:
  void Wake() {
    { std::lock_guard lk(mu_); }
    cv_.notify_all();
  }

  void Run(std::stop_token own) {
    std::stop_callback cb(st_, [this] { Wake(); });
    for (;;) {
      T v;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return own.stop_requested() || st_.stop_requested() || !items_.empty(); });
        if (own.stop_requested() || st_.stop_requested()) return;
        v = std::move(items_.front());
        items_.pop_front();
      }
      // Either of the two tokens ends a blocked delivery.
      std::stop_source both;
      std::stop_callback c1(st_, [&] { both.request_stop(); });
      std::stop_callback c2(own, [&] { both.request_stop(); });
      if (!target_->Push(std::move(v), both.get_token())) return;
    }
  }

  ChanPtr<T> target_;
  std::stop_token st_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  std::jthread thread_;
};

}  // namespace nubrix::pack
