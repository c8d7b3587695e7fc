// What the settings window's buttons do, apart from the toolkit that draws
// them: both interfaces read their controls into a form and hand it here.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "gui/base/models.h"
#include "gui/base/dialogs.h"
#include "korvex/records.h"

namespace nubrix::gui {

// The controls' state when a button is pressed.
struct SettingsForm {
  int LocaleIndex = -1;  // the drop-down's row, -1 for none
  std::string GamesDir;
  bool AutoStart = false;
  korvex::FilterParams Filters;  // the three check boxes, checked = true
  // The two limit fields as typed, MB/s.
  std::string DownloadLimit = "0";
  std::string DownloadLimitPlaying = "0";
};

// Confirm: an error (logged) keeps the window open and leaves `data` as it
// was: no valid language row, a games folder that cannot be made, or a
// limit that is not a whole number from 0 to settings::kMaxDownloadLimit. Else
// `data` takes the form's values; the advertising filters only when the
// service sent its own (`received`) and the form differs from them.
Error ConfirmSettings(const SettingsForm& form, const LocaleModel& locales,
                      const std::optional<korvex::FilterParams>& received, SettingsData& data);

// A row chosen in the drop-down: loads that language into the phrase table.
// True when the caller should tell the interface to re-label.
bool PreviewLanguage(const LocaleModel& locales, int index);

// Cancel: a previewed language other than the window's own is undone. True
// when the caller should tell the interface to re-label.
bool UndoLanguagePreview(const LocaleModel& locales, int index, const SettingsData& data);

}  // namespace nubrix::gui
