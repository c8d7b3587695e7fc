// An unbounded hand-off queue served by its own task: Add never waits for
// the handler. Items pass through a one-item output slot; an item added
// while the slot is empty goes straight into it, even ahead of older items
// still waiting in the list, so the order is not strictly first-in
// first-out. The task ends when the handler returns an error (or the queue
// is stopped); items added after that are dropped, never handled.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "base/error.h"
#include "base/stop.h"
#include "base/thread_start.h"

namespace nubrix::tools {

template <class T>
class Queue {
 public:
  using Handler = std::function<Error(T)>;

  // Starts the serving task. It also ends when `stop` is requested or the
  // queue is destroyed.
  explicit Queue(Handler handler, std::stop_token stop = {})
      : handler_(std::move(handler)), thread_(StartThread([this, stop = std::move(stop)](std::stop_token own) {
          LinkedStopSource either(own, stop);
          serve(either.get_token());
        })) {}

  ~Queue() {
    thread_.request_stop();
    thread_.join();
  }

  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  void Add(T v) {
    {
      std::lock_guard lk(lock_);
      if (ended_) return;
      if (!out_) {
        out_.emplace(std::move(v));
      } else {
        buf_.push_back(std::move(v));
        return;
      }
    }
    cv_.notify_one();
  }

 private:
  void serve(std::stop_token st) {
    for (;;) {
      std::optional<T> item;
      {
        std::unique_lock lk(lock_);
        if (!out_ && !buf_.empty()) {
          out_.emplace(std::move(buf_.front()));
          buf_.pop_front();
        }
        if (!cv_.wait(lk, st, [this] { return out_.has_value(); })) break;
        item.emplace(std::move(*out_));
        out_.reset();
      }
      if (handler_(std::move(*item))) break;
    }
    std::lock_guard lk(lock_);
    ended_ = true;
    out_.reset();
    buf_.clear();
  }

  Handler handler_;
  std::mutex lock_;  // guards buf_, out_, ended_
  std::condition_variable_any cv_;
  std::deque<T> buf_;     // waiting behind the slot, oldest first
  std::optional<T> out_;  // the output slot
  bool ended_ = false;
  std::jthread thread_;
};

template <class T>
std::unique_ptr<Queue<T>> NewQueue(typename Queue<T>::Handler handler, std::stop_token stop = {}) {
  return std::make_unique<Queue<T>>(std::move(handler), std::move(stop));
}

}  // namespace nubrix::tools
