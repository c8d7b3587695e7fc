// The user interface of an agent without a display: every window is logged
// and closes at once as if cancelled, questions are answered "no", and toasts
// cannot be shown (so downloaded-game banners fall back to the tray).
#pragma once

#include "app/ui.h"

namespace nubrix::app {

class HeadlessUi : public Ui {
 public:
  Result<bool> Confirm(const std::string& title, const std::string& text, std::stop_token st) override;
  Error OpenSettings(SettingsData& data, const event::Client& client, std::stop_token st) override;
  Error OpenAccounts(const event::Client& client, std::stop_token st) override;
  Error OpenWindowBanners(const std::vector<korvex::WindowBanner>& banners, const event::Client& client,
                          std::stop_token st) override;
  Error PushToast(const ToastContent& toast, std::stop_token st) override;
};

}  // namespace nubrix::app
