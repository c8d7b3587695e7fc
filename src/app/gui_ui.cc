#include "app/gui_ui.h"

#include "gui/base/toast.h"

namespace nubrix::app {

Result<bool> GuiUi::Confirm(const std::string& title, const std::string& text, std::stop_token st) {
  return gui_.confirm(title, text, st);
}

Error GuiUi::OpenSettings(SettingsData& data, const event::Client& client, std::stop_token st) {
  gui::SettingsData d{data.Version, data.Branch, data.Os, data.Arch, data.Locales,
                      data.Locale,  data.GamesDir, data.AutoStart, data.KorvexSettings,
                      data.DownloadLimit, data.DownloadLimitPlaying};
  if (Error err = gui_.open_settings(d, client, st)) return err;
  data.Locale = d.Locale;
  data.GamesDir = d.GamesDir;
  data.AutoStart = d.AutoStart;
  data.KorvexSettings = d.KorvexSettings;
  data.DownloadLimit = d.DownloadLimit;
  data.DownloadLimitPlaying = d.DownloadLimitPlaying;
  return Error();
}

Error GuiUi::OpenAccounts(const event::Client& client, std::stop_token st) { return gui_.open_accounts(client, st); }

Error GuiUi::OpenWindowBanners(const std::vector<korvex::WindowBanner>& banners, const event::Client& client,
                               std::stop_token st) {
  return gui_.open_window_banners(banners, client, st);
}

Error GuiUi::PushToast(const ToastContent& toast, std::stop_token st) {
  gui::Toast t = gui::NewToast(toast.Text, toast.ImageUrl, toast.HrefUrl);
  return gui_.push_toast(t, st);
}

}  // namespace nubrix::app
