// The interface of a session without a display: no tray, no windows; Run
// says so once in the log and waits for Quit.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "gui/base/user_interface.h"

namespace nubrix::gui {

class Headless : public UserInterface {
 public:
  explicit Headless(std::string reason) : reason_(std::move(reason)) {}
  void Run(std::stop_token ctx, event::Client tray) override;
  void Quit() override;
  bool headless() const override { return true; }

 private:
  std::string reason_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool quit_ = false;
};

}  // namespace nubrix::gui
