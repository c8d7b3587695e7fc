// The manager's windows and notifications on the Qt user interface.
#pragma once

#include "app/ui.h"

namespace nubrix::app {

class GuiUi : public Ui {
 public:
  Result<bool> Confirm(const std::string& title, const std::string& text, std::stop_token st) override;
  Error OpenSettings(SettingsData& data, const event::Client& client, std::stop_token st) override;
  Error OpenAccounts(const event::Client& client, std::stop_token st) override;
  Error OpenWindowBanners(const std::vector<korvex::WindowBanner>& banners, const event::Client& client,
                          std::stop_token st) override;
  Error PushToast(const ToastContent& toast, std::stop_token st) override;
};

}  // namespace nubrix::app
