// The manager's windows and notifications on the interface module's
// entries (app/gui_module.h).
#pragma once

#include "app/ui.h"
#include "gui/base/module.h"

namespace nubrix::app {

class GuiUi : public Ui {
 public:
  explicit GuiUi(const gui::ModuleTable& gui) : gui_(gui) {}
  Result<bool> Confirm(const std::string& title, const std::string& text, std::stop_token st) override;
  Error OpenSettings(SettingsData& data, const event::Client& client, std::stop_token st) override;
  Error OpenAccounts(const event::Client& client, std::stop_token st) override;
  Error OpenWindowBanners(const std::vector<korvex::WindowBanner>& banners, const event::Client& client,
                          std::stop_token st) override;
  Error PushToast(const ToastContent& toast, std::stop_token st) override;

 private:
  const gui::ModuleTable& gui_;
};

}  // namespace nubrix::app
