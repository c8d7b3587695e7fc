// Windows: the settings window: language (previewed at once across the
// interface), games folder, which advertising messages to suppress, start
// with the session, download limits.
#include <optional>

#include "gui/bus_pump.h"
#include "gui/base/models.h"
#include "gui/native_win.h"
#include "gui/base/settings_form.h"
#include "gui/base/topics.h"
#include "gui/win_window.h"
#include "gui/base/dialogs.h"
#include "gui/windows_win.h"
#include "log/log.h"
#include "platform/registry/wide_win.h"
#include "tools/translations.h"

namespace nubrix::gui {
namespace {

class SettingsWindow : public win::Window {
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
    w->Fill();
    w->Start(std::move(ctx));
    return std::unique_ptr<win::Window>(std::move(w));
  }

  ~SettingsWindow() override {
    pump_.Stop();
    client_.UnSubscribeAll();
  }

 private:
  SettingsWindow(SettingsData& data, event::Client client)
      : data_(data), client_(std::move(client)), locales_(data.Locales) {}

  void Layout() {
    const int inner = kWidth - 2 * kMargin;
    language_label_ = AddControl(L"STATIC", SS_LEFT | SS_CENTERIMAGE, 0, kMargin, 12, 120, 24);
    language_ = AddControl(L"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, win::kLanguageCombo, 136, 12,
                           190, 300);
    version_ = AddControl(L"STATIC", SS_RIGHT | SS_CENTERIMAGE | SS_NOPREFIX, win::kVersionLabel, 336, 12,
                          kWidth - kMargin - 336, 24);
    AddControl(L"STATIC", SS_ETCHEDHORZ, 0, kMargin, 46, inner, 2);

    games_dir_group_ = AddControl(L"BUTTON", BS_GROUPBOX, 0, kMargin, 56, inner, 60);
    games_dir_ = AddControl(L"EDIT", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, win::kGamesDirEdit, kMargin + 12, 80,
                            inner - 24 - kButtonW - 8, 24);
    change_dir_ = AddControl(L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, win::kChangeDirButton,
                             kWidth - kMargin - 12 - kButtonW, 78, kButtonW, kButtonH);

    dont_show_group_ = AddControl(L"BUTTON", BS_GROUPBOX, win::kDontShowGroup, kMargin, 124, inner, 100);
    const int check_w = inner - 24;
    notifications_ = AddControl(L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, win::kNotificationsCheck, kMargin + 12,
                                146, check_w, 22);
    advertisement_ = AddControl(L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, win::kAdvertisementCheck, kMargin + 12,
                                170, check_w, 22);
    special_offers_ = AddControl(L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, win::kSpecialOffersCheck, kMargin + 12,
                                 194, check_w, 22);
    // Off until the advertising service says what the user chose before.
    for (HWND h : {dont_show_group_, notifications_, advertisement_, special_offers_}) EnableWindow(h, FALSE);

    other_group_ = AddControl(L"BUTTON", BS_GROUPBOX, 0, kMargin, 232, inner, 110);
    auto_start_ = AddControl(L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, win::kAutoStartCheck, kMargin + 12, 252,
                             check_w, 22);
    const int field_w = 80;
    const int label_w = inner - 24 - field_w - 8;
    download_limit_label_ = AddControl(L"STATIC", SS_LEFT | SS_CENTERIMAGE, 0, kMargin + 12, 278, label_w, 24);
    download_limit_ = AddControl(L"EDIT", ES_NUMBER | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP,
                                 win::kDownloadLimitEdit, kWidth - kMargin - 12 - field_w, 278, field_w, 24);
    download_limit_playing_label_ =
        AddControl(L"STATIC", SS_LEFT | SS_CENTERIMAGE, 0, kMargin + 12, 308, label_w, 24);
    download_limit_playing_ = AddControl(L"EDIT", ES_NUMBER | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP,
                                         win::kDownloadLimitPlayingEdit, kWidth - kMargin - 12 - field_w, 308,
                                         field_w, 24);
    for (HWND h : {download_limit_, download_limit_playing_}) SendMessageW(h, EM_SETLIMITTEXT, 6, 0);

    const int buttons_y = kHeight - kMargin - kButtonH;
    AddControl(L"STATIC", SS_ETCHEDHORZ, 0, kMargin, buttons_y - kMargin, inner, 2);
    confirm_ = AddControl(L"BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, win::kSettingsConfirmButton,
                          kWidth - kMargin - 2 * kButtonW - 8, buttons_y, kButtonW, kButtonH);
    cancel_ = AddControl(L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, win::kSettingsCancelButton,
                         kWidth - kMargin - kButtonW, buttons_y, kButtonW, kButtonH);
    for (int i = 0; i < locales_.ItemCount(); ++i) {
      SendMessageW(language_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(win::WideText(locales_.Value(i)).c_str()));
    }
    Relabel();
  }

  void Fill() {
    // No selection when the code is not in the list.
    SendMessageW(language_, CB_SETCURSEL, static_cast<WPARAM>(locales_.GetIndexByValue(data_.Locale)), 0);
    SetText(games_dir_, data_.GamesDir);
    SendMessageW(auto_start_, BM_SETCHECK, data_.AutoStart ? BST_CHECKED : BST_UNCHECKED, 0);
    SetText(download_limit_, std::to_string(data_.DownloadLimit));
    SetText(download_limit_playing_, std::to_string(data_.DownloadLimitPlaying));
  }

  void Start(std::stop_token ctx) {
    event::Inbox<event::NoData> translate(1);
    event::Inbox<korvex::FilterParams> filters_in(1);
    client_.Subscribe(topics::gui::kTranslate, translate);
    client_.Subscribe(topics::gui_settings::kKorvexSettings, filters_in);
    pump_.Add<event::NoData>(translate, [this](event::NoData) { Post([this] { Relabel(); }); });
    pump_.Add<korvex::FilterParams>(filters_in,
                                    [this](korvex::FilterParams f) { Post([this, f] { SetFilters(f); }); });
    pump_.Start(std::move(ctx));
    client_.Publish(topics::gui_settings::kRequestKorvexSettings);
  }

  void Relabel() {
    SetText(hwnd(), tools::Translate("settings_title"));
    SetText(language_label_, tools::Translate("settings_language"));
    SetText(version_, tools::TranslateF("settings_version", data_.Version, data_.Branch, data_.Os, data_.Arch));
    SetText(games_dir_group_, tools::Translate("settings_games_dir"));
    SetText(change_dir_, tools::Translate("settings_games_dir_change"));
    SetText(dont_show_group_, tools::Translate("settings_dont_show"));
    SetText(notifications_, tools::Translate("settings_notifications"));
    SetText(advertisement_, tools::Translate("settings_advertisement"));
    SetText(special_offers_, tools::Translate("settings_special_offers"));
    SetText(other_group_, tools::Translate("settings_other"));
    SetText(auto_start_, tools::Translate("settings_auto_start"));
    SetText(download_limit_label_, tools::Translate("settings_download_limit"));
    SetText(download_limit_playing_label_, tools::Translate("settings_download_limit_playing"));
    SetText(confirm_, tools::Translate("confirm"));
    SetText(cancel_, tools::Translate("cancel"));
  }

  void OnCommand(int id, int code) override {
    switch (id) {
      case win::kLanguageCombo:
        if (code == CBN_SELCHANGE) Preview();
        break;
      case win::kChangeDirButton:
        ChangeDir();
        break;
      case win::kSettingsConfirmButton:
        Confirm();
        break;
      case win::kSettingsCancelButton:
        Cancel();
        break;
    }
  }

  int Selected() const { return static_cast<int>(SendMessageW(language_, CB_GETCURSEL, 0, 0)); }
  bool Checked(HWND box) const { return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }

  static std::string ControlText(HWND h) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(h)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(h, text.data(), static_cast<int>(text.size()))));
    return platform::Narrow(text);
  }
  std::string GamesDirText() const { return ControlText(games_dir_); }

  void Preview() {
    if (PreviewLanguage(locales_, Selected())) client_.Publish(topics::gui::kTranslate);
  }

  void ChangeDir() {
    const HWND self = hwnd();
    auto [dir, err] = BrowseForFolder(reinterpret_cast<intptr_t>(self),
                                      tools::Translate("settings_games_dir_change_title"), GamesDirText());
    // The dialog runs its own loop: the window may have been closed under it.
    if (err || !IsWindow(self) || hwnd() != self) return;
    SetText(games_dir_, dir);
  }

  void SetFilters(const korvex::FilterParams& f) {
    filters_ = f;
    SendMessageW(notifications_, BM_SETCHECK, f.DisableNotifications ? BST_CHECKED : BST_UNCHECKED, 0);
    SendMessageW(advertisement_, BM_SETCHECK, f.DisableAdvertisement ? BST_CHECKED : BST_UNCHECKED, 0);
    SendMessageW(special_offers_, BM_SETCHECK, f.DisableSpecialOffers ? BST_CHECKED : BST_UNCHECKED, 0);
    for (HWND h : {dont_show_group_, notifications_, advertisement_, special_offers_}) EnableWindow(h, TRUE);
  }

  void Confirm() {
    SettingsForm form;
    form.LocaleIndex = Selected();
    form.GamesDir = GamesDirText();
    form.AutoStart = Checked(auto_start_);
    form.DownloadLimit = ControlText(download_limit_);
    form.DownloadLimitPlaying = ControlText(download_limit_playing_);
    form.Filters.DisableNotifications = Checked(notifications_);
    form.Filters.DisableAdvertisement = Checked(advertisement_);
    form.Filters.DisableSpecialOffers = Checked(special_offers_);
    // A failure keeps the window open.
    if (!ConfirmSettings(form, locales_, filters_, data_)) Close();
  }

  void Cancel() {
    if (UndoLanguagePreview(locales_, Selected(), data_)) client_.Publish(topics::gui::kTranslate);
    Close();
  }

  SettingsData& data_;
  event::Client client_;
  LocaleModel locales_;
  std::optional<korvex::FilterParams> filters_;
  HWND language_label_ = nullptr;
  HWND language_ = nullptr;
  HWND version_ = nullptr;
  HWND games_dir_group_ = nullptr;
  HWND games_dir_ = nullptr;
  HWND change_dir_ = nullptr;
  HWND dont_show_group_ = nullptr;
  HWND notifications_ = nullptr;
  HWND advertisement_ = nullptr;
  HWND special_offers_ = nullptr;
  HWND other_group_ = nullptr;
  HWND auto_start_ = nullptr;
  HWND download_limit_label_ = nullptr;
  HWND download_limit_ = nullptr;
  HWND download_limit_playing_label_ = nullptr;
  HWND download_limit_playing_ = nullptr;
  HWND confirm_ = nullptr;
  HWND cancel_ = nullptr;
  BusPump pump_;
};

}  // namespace

Error OpenSettings(SettingsData& data, event::Client client, std::stop_token st) {
  // The window writes a copy; the caller's data changes only on confirm,
  // and only after the window is gone.
  SettingsData work = data;
  Error err = win::RunWindow([&] { return SettingsWindow::New(work, client, st); }, st);
  if (err) {
    log::Critical("GUI: Fail create settings window: %v", err);
    return err;
  }
  data = std::move(work);
  return Error();
}

}  // namespace nubrix::gui
