#include "gui/base/settings_presenter.h"

#include <vector>

#include "gui/base/settings_form.h"
#include "gui/base/topics.h"
#include "log/log.h"
#include "tools/translations.h"

namespace nubrix::gui {
SettingsPresenter::SettingsPresenter(SettingsData& data, event::Client client, WindowView& view, ChooseFolder choose)
    : data_(data), client_(std::move(client)), view_(view), choose_(std::move(choose)), locales_(data.Locales) {}

SettingsPresenter::~SettingsPresenter() {
  pump_.Stop();
  client_.UnSubscribeAll();
}

void SettingsPresenter::Start(std::stop_token ctx) {
  Relabel();
  Fill();
  event::Inbox<event::NoData> translate(1);
  event::Inbox<korvex::FilterParams> filters(1);
  client_.Subscribe(topics::gui::kTranslate, translate);
  client_.Subscribe(topics::gui_settings::kKorvexSettings, filters);
  pump_.Add<event::NoData>(translate, [this](event::NoData) { view_.Post([this] { Relabel(); }); });
  pump_.Add<korvex::FilterParams>(filters, [this](korvex::FilterParams f) { view_.Post([this, f] { SetFilters(f); }); });
  pump_.Start(std::move(ctx));
  client_.Publish(topics::gui_settings::kRequestKorvexSettings);
}

void SettingsPresenter::Relabel() {
  static constexpr ControlPhrase kPhrases[] = {
      {kWindow, "settings_title"},
      {kLanguageLabel, "settings_language"},
      {kGamesDirGroup, "settings_games_dir"},
      {kChangeDir, "settings_games_dir_change"},
      {kDontShowGroup, "settings_dont_show"},
      {kNotifications, "settings_notifications"},
      {kAdvertisement, "settings_advertisement"},
      {kSpecialOffers, "settings_special_offers"},
      {kOtherGroup, "settings_other"},
      {kAutoStart, "settings_auto_start"},
      {kDownloadLimitLabel, "settings_download_limit"},
      {kLimitWhilePlaying, "settings_limit_while_playing"},
      {kDownloadLimitPlayingLabel, "settings_download_limit_playing"},
      {kConfirm, "confirm"},
      {kCancel, "cancel"},
  };
  gui::Relabel(view_, kPhrases);
  view_.SetText(kVersion, tools::TranslateF("settings_version", data_.Version, data_.Branch, data_.Os, data_.Arch));
}

void SettingsPresenter::Fill() {
  std::vector<std::string> labels;
  for (int i = 0; i < locales_.ItemCount(); ++i) labels.push_back(locales_.Value(i));
  view_.SetRows(kLanguage, labels);
  // No selection when the code is not in the list.
  view_.SelectRow(kLanguage, locales_.GetIndexByValue(data_.Locale));
  view_.SetText(kGamesDir, data_.GamesDir);
  view_.SetChecked(kAutoStart, data_.AutoStart);
  view_.SetText(kDownloadLimit, std::to_string(data_.DownloadLimit));
  view_.SetText(kDownloadLimitPlaying, std::to_string(data_.DownloadLimitPlaying));
  view_.SetChecked(kLimitWhilePlaying, data_.DownloadLimitPlaying > 0);
  FollowLimitWhilePlaying();
  // Off until the advertising service says what the user chose before.
  EnableFilters(false);
}

void SettingsPresenter::EnableFilters(bool on) {
  for (int c : {kDontShowGroup, kNotifications, kAdvertisement, kSpecialOffers}) view_.SetEnabled(c, on);
}

void SettingsPresenter::FollowLimitWhilePlaying() {
  const bool on = view_.Checked(kLimitWhilePlaying);
  for (int c : {kDownloadLimitPlayingLabel, kDownloadLimitPlaying}) view_.SetEnabled(c, on);
}

void SettingsPresenter::SetFilters(const korvex::FilterParams& f) {
  filters_ = f;
  view_.SetChecked(kNotifications, f.DisableNotifications);
  view_.SetChecked(kAdvertisement, f.DisableAdvertisement);
  view_.SetChecked(kSpecialOffers, f.DisableSpecialOffers);
  EnableFilters(true);
}

void SettingsPresenter::OnClick(int control) {
  switch (control) {
    case kChangeDir:
      ChangeDir();
      break;
    case kLimitWhilePlaying:
      FollowLimitWhilePlaying();
      break;
    case kConfirm:
      Confirm();
      break;
    case kCancel:
      Cancel();
      break;
  }
}

void SettingsPresenter::OnRowChosen(int control) {
  if (control != kLanguage) return;
  if (PreviewLanguage(locales_, view_.SelectedRow(kLanguage))) client_.Publish(topics::gui::kTranslate);
}

void SettingsPresenter::ChangeDir() {
  auto [dir, err] = choose_(tools::Translate("settings_games_dir_change_title"), view_.Text(kGamesDir));
  if (err) return;  // cancelled: nothing changes
  view_.SetText(kGamesDir, dir);
}

void SettingsPresenter::Confirm() {
  SettingsForm form;
  form.LocaleIndex = view_.SelectedRow(kLanguage);
  form.GamesDir = view_.Text(kGamesDir);
  form.AutoStart = view_.Checked(kAutoStart);
  form.DownloadLimit = view_.Text(kDownloadLimit);
  // Unchecked, whatever the field holds: no limit of its own.
  form.DownloadLimitPlaying = view_.Checked(kLimitWhilePlaying) ? view_.Text(kDownloadLimitPlaying) : "0";
  form.Filters.DisableNotifications = view_.Checked(kNotifications);
  form.Filters.DisableAdvertisement = view_.Checked(kAdvertisement);
  form.Filters.DisableSpecialOffers = view_.Checked(kSpecialOffers);
  // A failure keeps the window open.
  if (!ConfirmSettings(form, locales_, filters_, data_)) view_.Close();
}

void SettingsPresenter::Cancel() {
  if (UndoLanguagePreview(locales_, view_.SelectedRow(kLanguage), data_)) client_.Publish(topics::gui::kTranslate);
  view_.Close();
}

Error OpenSettingsWith(SettingsData& data, const std::function<Error(SettingsData& work)>& run) {
  SettingsData work = data;
  if (Error err = run(work)) {
    log::Critical("GUI: Fail create settings window: %v", err);
    return err;
  }
  data = std::move(work);
  return Error();
}

}  // namespace nubrix::gui
