// The settings window's behaviour: language (previewed at once across the
// interface), games folder, which advertising messages to suppress, start
// with the session, download limits. The toolkit's window lays out the
// controls below and reports clicks and choices here.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "event/bus.h"
#include "gui/base/bus_pump.h"
#include "gui/base/models.h"
#include "gui/base/window_view.h"
#include "gui/base/dialogs.h"
#include "korvex/records.h"

namespace nubrix::gui {

class SettingsPresenter : public WindowPresenter {
 public:
  enum Control : int {
    kWindow = WindowView::kWindow,
    kLanguageLabel,
    kLanguage,  // drop-down
    kVersion,
    kGamesDirGroup,
    kGamesDir,  // field
    kChangeDir,
    kDontShowGroup,
    kNotifications,
    kAdvertisement,
    kSpecialOffers,
    kOtherGroup,
    kAutoStart,
    kDownloadLimitLabel,
    kDownloadLimit,  // field
    // Checked: downloads slow down to the field below while a game runs;
    // unchecked that field is off and the limit is the one above.
    kLimitWhilePlaying,
    kDownloadLimitPlayingLabel,
    kDownloadLimitPlaying,  // field
    kConfirm,
    kCancel,
  };

  // The folder dialog, owned by the window: the folder chosen, or an error
  // when the user cancelled (or the window went meanwhile).
  using ChooseFolder = std::function<Result<std::string>(const std::string& title, const std::string& start)>;

  // `data` is written on confirm only.
  SettingsPresenter(SettingsData& data, event::Client client, WindowView& view, ChooseFolder choose);
  ~SettingsPresenter() override;
  SettingsPresenter(const SettingsPresenter&) = delete;
  SettingsPresenter& operator=(const SettingsPresenter&) = delete;

  // Once the controls exist: labels and fills them, subscribes, and asks for
  // the advertising filters.
  void Start(std::stop_token ctx);

  void OnClick(int control) override;
  void OnRowChosen(int control) override;

 private:
  void Relabel();
  void Fill();
  void SetFilters(const korvex::FilterParams& f);
  void EnableFilters(bool on);
  void FollowLimitWhilePlaying();
  void ChangeDir();
  void Confirm();
  void Cancel();

  SettingsData& data_;
  event::Client client_;
  WindowView& view_;
  ChooseFolder choose_;
  LocaleModel locales_;
  std::optional<korvex::FilterParams> filters_;  // the window's thread only
  BusPump pump_;
};

// Runs the settings window through `run` on a copy of `data`: the caller's
// data changes only on confirm, and only after the window is gone. `run`'s
// error (the window could not be made) is logged and returned.
Error OpenSettingsWith(SettingsData& data, const std::function<Error(SettingsData& work)>& run);

}  // namespace nubrix::gui
