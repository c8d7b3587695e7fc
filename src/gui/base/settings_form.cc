#include "gui/base/settings_form.h"

#include "log/log.h"
#include "settings/settings.h"
#include "tools/files.h"

namespace nubrix::gui {

Error ConfirmSettings(const SettingsForm& form, const LocaleModel& locales,
                      const std::optional<korvex::FilterParams>& received, SettingsData& data) {
  auto [code, err] = locales.GetValueByIndex(form.LocaleIndex);
  if (err) {
    log::Error("Wrong locale index %d: %v", form.LocaleIndex, err);
    return err;
  }
  if (Error derr = tools::CheckOrCreateDir(form.GamesDir)) {
    log::Error("Fail use games directory %s: %v", form.GamesDir, derr);
    return derr;
  }
  auto [limit, lerr] = settings::ParseDownloadLimit(form.DownloadLimit);
  if (lerr) {
    log::Error("Wrong download limit %q: %v", form.DownloadLimit, lerr);
    return lerr;
  }
  auto [playing, perr] = settings::ParseDownloadLimit(form.DownloadLimitPlaying);
  if (perr) {
    log::Error("Wrong download limit %q: %v", form.DownloadLimitPlaying, perr);
    return perr;
  }
  data.Locale = code;
  data.GamesDir = form.GamesDir;
  data.DownloadLimit = limit;
  data.DownloadLimitPlaying = playing;
  if (received && !form.Filters.Equals(*received)) data.KorvexSettings = form.Filters;
  data.AutoStart = form.AutoStart;
  return Error();
}

bool PreviewLanguage(const LocaleModel& locales, int index) {
  auto [code, err] = locales.GetValueByIndex(index);
  if (err) return false;
  if (Error aerr = settings::ApplyTranslations(code)) log::Error("Fail set locale %s: %v", code, aerr);
  return true;
}

bool UndoLanguagePreview(const LocaleModel& locales, int index, const SettingsData& data) {
  auto [code, err] = locales.GetValueByIndex(index);
  if (!err && code == data.Locale) return false;
  if (Error aerr = settings::ApplyTranslations(data.Locale)) log::Error("Fail set locale %s: %v", data.Locale, aerr);
  return true;
}

}  // namespace nubrix::gui
