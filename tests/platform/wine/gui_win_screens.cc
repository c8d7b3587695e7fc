// Puts the Windows interface on the screen for a screenshot: the settings
// window, and the tray's menu opened where the icon would be. Ends by
// itself after a while (scripts/gui-win-screenshots.sh takes the picture
// meanwhile).
#include <windows.h>

#include <cstdio>
#include <thread>

#include "event/bus.h"
#include "gui/tray_win.h"
#include "gui/win_window.h"
#include "gui/base/dialogs.h"
#include "settings/languages.h"
#include "settings/settings.h"

namespace {

constexpr UINT kShowSeconds = 20;

void CALLBACK EndShow(HWND, UINT, UINT_PTR, DWORD) { EndMenu(); }

}  // namespace

int main() {
  using namespace nubrix;
  if (Error err = settings::ApplyTranslations("en_US")) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 1;
  }
  std::stop_source stop;
  auto bus = event::NewBus(stop.get_token());
  gui::win::SetWindowsOpen(true);

  std::jthread settings_window([&] {
    gui::SettingsData data;
    data.Version = "5.2.3";
    data.Branch = "live";
    data.Os = "windows";
    data.Arch = "386";
    data.Locales = settings::GetLocaleItems();
    data.Locale = "en_US";
    data.GamesDir = "C:\\Games\\Nubrix";
    data.AutoStart = true;
    nubrix::IgnoreError(gui::OpenSettings(data, bus->NewClient("gui-settings"), stop.get_token()),
                "a screenshot without the window shows that");
  });
  auto [tray, err] = gui::win::Tray::New(bus->NewClient("tray"), stop.get_token());
  if (err) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 1;
  }
  // At the tray icon in the taskbar's corner.
  SetCursorPos(1010, 750);
  SetTimer(tray->hwnd(), 1, kShowSeconds * 1000, EndShow);
  tray->ShowMenu();
  stop.request_stop();
  settings_window.join();
  return 0;
}
