#include "gui/base/headless.h"

#include "log/log.h"

namespace nubrix::gui {

void Headless::Run(std::stop_token ctx, event::Client) {
  log::Info("No display (%s): running without the tray and windows", reason_);
  std::unique_lock lk(mu_);
  cv_.wait(lk, ctx, [&] { return quit_; });
}

void Headless::Quit() {
  std::lock_guard lk(mu_);
  quit_ = true;
  cv_.notify_all();
}

}  // namespace nubrix::gui
