// The small windows the manager opens on tasks of its own: settings,
// accounts, the yes/no confirmation and the banners window. Each call blocks
// its caller until the window has closed (or `st` stops, which closes it).
// The windows themselves live on the interface's thread; headless, every
// call fails at once with "no user interface".
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "event/bus.h"
#include "korvex/records.h"
#include "settings/languages.h"

namespace nubrix::gui {

struct SettingsData {
  std::string Version;
  std::string Branch;
  std::string Os;
  std::string Arch;
  std::vector<settings::LocaleItem> Locales;
  std::string Locale;    // on confirm, the chosen one
  std::string GamesDir;  // on confirm, the chosen one
  bool AutoStart = false;
  // Set only when the user confirmed changed advertising filters.
  std::optional<korvex::FilterParams> KorvexSettings;
  // MB/s, 0 for none; on confirm, the chosen ones.
  int DownloadLimit = 0;
  int DownloadLimitPlaying = 0;
};

// The error only when the window could not be made; `data` changes only
// when the user confirmed.
Error OpenSettings(SettingsData& data, event::Client client, std::stop_token st = {});
Error OpenAccounts(event::Client client, std::stop_token st = {});
// True only when the user pressed yes.
Result<bool> Confirm(const std::string& title, const std::string& text, std::stop_token st = {});
Error OpenWindowBanners(std::vector<korvex::WindowBanner> banners, event::Client client, std::stop_token st = {});

}  // namespace nubrix::gui
