// Windows: the settings window's layout; its behaviour is
// SettingsPresenter's.
#include "gui/native_win.h"
#include "gui/base/settings_presenter.h"
#include "gui/win_window.h"
#include "gui/base/dialogs.h"
#include "gui/windows_win.h"
#include "tools/translations.h"

namespace nubrix::gui {
namespace {

class SettingsWindow : public win::ViewWindow {
  using P = SettingsPresenter;

  // The window's layout, in pixels.
  static constexpr int kWidth = 600;
  static constexpr int kHeight = 400;
  static constexpr int kMargin = 12;
  static constexpr int kButtonW = 96;
  static constexpr int kButtonH = 28;

 public:
  static Result<std::unique_ptr<win::Window>> New(SettingsData& data, event::Client client, std::stop_token ctx) {
    std::unique_ptr<SettingsWindow> w(new SettingsWindow(data, std::move(client)));
    if (Error err = w->Create(win::kSettingsClass, tools::Translate("settings_title"), kWidth, kHeight, 0)) {
      return err;
    }
    w->Layout();
    w->presenter_.Start(std::move(ctx));
    w->Listen(&w->presenter_);
    return std::unique_ptr<win::Window>(std::move(w));
  }

 private:
  SettingsWindow(SettingsData& data, event::Client client)
      : presenter_(data, std::move(client), *this, [this](const std::string& title, const std::string& start) {
          return ChooseFolder(title, start);
        }) {}

  void Layout() {
    const int inner = kWidth - 2 * kMargin;
    Bind(P::kLanguageLabel, L"STATIC", SS_LEFT | SS_CENTERIMAGE, 0, kMargin, 12, 120, 24);
    Bind(P::kLanguage, L"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, win::kLanguageCombo, 136, 12, 190,
         300);
    Bind(P::kVersion, L"STATIC", SS_RIGHT | SS_CENTERIMAGE | SS_NOPREFIX, win::kVersionLabel, 336, 12,
         kWidth - kMargin - 336, 24);
    AddControl(L"STATIC", SS_ETCHEDHORZ, 0, kMargin, 46, inner, 2);

    Bind(P::kGamesDirGroup, L"BUTTON", BS_GROUPBOX, 0, kMargin, 56, inner, 60);
    Bind(P::kGamesDir, L"EDIT", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, win::kGamesDirEdit, kMargin + 12, 80,
         inner - 24 - kButtonW - 8, 24);
    Bind(P::kChangeDir, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, win::kChangeDirButton,
         kWidth - kMargin - 12 - kButtonW, 78, kButtonW, kButtonH);

    Bind(P::kDontShowGroup, L"BUTTON", BS_GROUPBOX, win::kDontShowGroup, kMargin, 122, inner, 92);
    const int check_w = inner - 24;
    const DWORD check = BS_AUTOCHECKBOX | WS_TABSTOP;
    Bind(P::kNotifications, L"BUTTON", check, win::kNotificationsCheck, kMargin + 12, 140, check_w, 22);
    Bind(P::kAdvertisement, L"BUTTON", check, win::kAdvertisementCheck, kMargin + 12, 162, check_w, 22);
    Bind(P::kSpecialOffers, L"BUTTON", check, win::kSpecialOffersCheck, kMargin + 12, 184, check_w, 22);

    Bind(P::kOtherGroup, L"BUTTON", BS_GROUPBOX, 0, kMargin, 220, inner, 122);
    Bind(P::kAutoStart, L"BUTTON", check, win::kAutoStartCheck, kMargin + 12, 238, check_w, 22);
    const int field_w = 80;
    const int label_w = inner - 24 - field_w - 8;
    const int field_x = kWidth - kMargin - 12 - field_w;
    const DWORD number = ES_NUMBER | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
    Bind(P::kDownloadLimitLabel, L"STATIC", SS_LEFT | SS_CENTERIMAGE, 0, kMargin + 12, 262, label_w, 24);
    HWND limit = Bind(P::kDownloadLimit, L"EDIT", number, win::kDownloadLimitEdit, field_x, 262, field_w, 24);
    Bind(P::kLimitWhilePlaying, L"BUTTON", check, win::kLimitWhilePlayingCheck, kMargin + 12, 288, check_w, 22);
    Bind(P::kDownloadLimitPlayingLabel, L"STATIC", SS_LEFT | SS_CENTERIMAGE, 0, kMargin + 12, 312, label_w, 24);
    HWND playing =
        Bind(P::kDownloadLimitPlaying, L"EDIT", number, win::kDownloadLimitPlayingEdit, field_x, 312, field_w, 24);
    for (HWND h : {limit, playing}) SendMessageW(h, EM_SETLIMITTEXT, 6, 0);

    const int buttons_y = kHeight - kMargin - kButtonH;
    AddControl(L"STATIC", SS_ETCHEDHORZ, 0, kMargin, buttons_y - kMargin, inner, 2);
    Bind(P::kConfirm, L"BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, win::kSettingsConfirmButton,
         kWidth - kMargin - 2 * kButtonW - 8, buttons_y, kButtonW, kButtonH);
    Bind(P::kCancel, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, win::kSettingsCancelButton, kWidth - kMargin - kButtonW,
         buttons_y, kButtonW, kButtonH);
  }

  Result<std::string> ChooseFolder(const std::string& title, const std::string& start) {
    const HWND self = hwnd();
    auto [dir, err] = BrowseForFolder(reinterpret_cast<intptr_t>(self), title, start);
    if (err) return err;
    // The dialog runs its own loop: the window may have been closed under it.
    if (!IsWindow(self) || hwnd() != self) return Error("canceled");
    return dir;
  }

  SettingsPresenter presenter_;
};

}  // namespace

Error OpenSettings(SettingsData& data, event::Client client, std::stop_token st) {
  return OpenSettingsWith(data, [&](SettingsData& work) {
    return win::RunWindow([&] { return SettingsWindow::New(work, client, st); }, st);
  });
}

}  // namespace nubrix::gui
