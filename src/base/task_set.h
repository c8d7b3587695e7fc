// Short helper tasks of a component (retry sleeps, delayed re-posts, link
// readers) with an owner that joins them: every task gets a stop token that
// fires when the owner's context stops or the set is destroyed, and the
// destructor waits for all of them. Finished tasks are reaped as new ones
// start, so a long-lived component does not pile up threads.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/stop.h"

namespace nubrix {

class TaskSet {
 public:
  explicit TaskSet(std::stop_token ctx = {}) : stop_(std::move(ctx)) {}
  ~TaskSet() { StopAndJoin(); }
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;

  // Runs `fn` on a task of its own; it should return soon after its token
  // stops. Once the set stopped, `fn` is not started.
  void Start(std::function<void(std::stop_token)> fn) {
    std::lock_guard lk(mu_);
    Reap();
    if (stop_.stop_requested()) return;
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::stop_token st = stop_.get_token();
    tasks_.push_back(Item{std::thread([fn = std::move(fn), st, done] {
                            fn(st);
                            done->store(true);
                          }),
                          done});
  }

  void StopAndJoin() {
    stop_.request_stop();
    std::list<Item> all;
    {
      std::lock_guard lk(mu_);
      all.swap(tasks_);
    }
    for (auto& it : all) {
      if (it.thread.joinable()) it.thread.join();
    }
  }

  std::stop_token token() const { return stop_.get_token(); }

 private:
  struct Item {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // With mu_ held.
  void Reap() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }

  LinkedStopSource stop_;  // stops with the owner's context too
  std::mutex mu_;  // guards tasks_
  std::list<Item> tasks_;
};

}  // namespace nubrix
