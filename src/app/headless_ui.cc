#include "app/headless_ui.h"

#include "log/log.h"

namespace nubrix::app {

Result<bool> HeadlessUi::Confirm(const std::string& title, const std::string& text, std::stop_token) {
  log::Debug("No display: not asking \"%s\" (%s)", title, text);
  return false;
}

Error HeadlessUi::OpenSettings(SettingsData&, const event::Client&, std::stop_token) {
  log::Debug("No display: settings window not shown");
  return {};
}

Error HeadlessUi::OpenAccounts(const event::Client&, std::stop_token) {
  log::Debug("No display: accounts window not shown");
  return {};
}

Error HeadlessUi::OpenWindowBanners(const std::vector<korvex::WindowBanner>& banners, const event::Client&,
                                    std::stop_token) {
  log::Debug("No display: %d window banners not shown", banners.size());
  return {};
}

Error HeadlessUi::PushToast(const ToastContent&, std::stop_token) { return Error("no display"); }

}  // namespace nubrix::app
