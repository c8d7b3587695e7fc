// The one task that turns a quit (an operating-system signal, or the manager
// loop's request) into the shared cancellation and the user interface's end.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/chan.h"

namespace nubrix::app {

class SignalTask {
 public:
  // Waits for one value on `signals`, then cancels `ctx` and calls `quit_ui`
  // once.
  SignalTask(ChanPtr<int> signals, std::stop_source ctx, std::function<void()> quit_ui);
  // Stops waiting (without cancelling anything) and joins.
  ~SignalTask() = default;

 private:
  std::jthread task_;
};

// The stand-in for the tray's message loop: the main thread waits here until
// the quit arrives.
class QuitLatch {
 public:
  void Release();
  void Wait();

 private:
  std::mutex mu_;  // guards released_
  std::condition_variable cv_;
  bool released_ = false;
};

}  // namespace nubrix::app
