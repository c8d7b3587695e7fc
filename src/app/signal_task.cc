#include "app/signal_task.h"

namespace nubrix::app {

SignalTask::SignalTask(ChanPtr<int> signals, std::stop_source ctx, std::function<void()> quit_ui)
    : task_([signals = std::move(signals), ctx, quit_ui = std::move(quit_ui)](std::stop_token st) mutable {
        if (!signals->Pop(st)) return;
        ctx.request_stop();
        quit_ui();
      }) {}

void QuitLatch::Release() {
  {
    std::lock_guard lk(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

void QuitLatch::Wait() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return released_; });
}

}  // namespace nubrix::app
