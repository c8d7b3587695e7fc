// The event task of a tray or window: one thread that waits on the bus
// queues it was given and runs their handlers, until its owner goes or the
// context ends. Handlers run on that thread; they hand control changes to
// the interface thread themselves.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <thread>

#include "base/chan.h"
#include "base/stop.h"
#include "event/topic.h"

namespace nubrix::gui {

class BusPump {
 public:
  BusPump() = default;
  BusPump(const BusPump&) = delete;
  BusPump& operator=(const BusPump&) = delete;
  ~BusPump() { Stop(); }

  // Before Start only.
  template <class T>
  void Add(const event::Inbox<T>& inbox, std::function<void(T)> handler) {
    inbox.AddTo(selector_, [h = std::move(handler)](event::Received<T> r) { h(std::move(r.Data)); });
  }

  void Start(std::stop_token ctx) {
    stop_.emplace(std::move(ctx));
    thread_ = std::jthread([this] {
      while (selector_.Wait(stop_->get_token())) {
      }
    });
  }

  // Ends the task and joins it; handlers never run after this returns.
  void Stop() {
    if (stop_) stop_->request_stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  Selector selector_;
  std::optional<LinkedStopSource> stop_;
  std::jthread thread_;
};

}  // namespace nubrix::gui
