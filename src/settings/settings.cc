#include "settings/settings.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "base/u8path.h"
#include "log/log.h"
#include "settings/languages.h"
#include "settings/system.h"
#include "tools/files.h"
#include "tools/translations.h"

namespace nubrix::settings {
namespace {

// Left behind by earlier versions; removed at every start.
constexpr const char* kObsoleteValues[] = {"cfgOnWindowsStart", "disableSystemNotifications",
                                           "disableAdvertisement", "disableSpecialOffers"};

// The setters keep the new value in memory for this run whatever the store
// says; a failed write only means the next start reads the old value.
constexpr std::string_view kWriteWhy = "the value in memory holds for this run";

}  // namespace

std::string NormalizeBranch(std::string_view branch) {
  for (std::string_view known : {kBranchPr, kBranchBeta, kBranchTest, kBranchCustom}) {
    if (branch == known) return std::string(branch);
  }
  return kBranchPr;
}

std::string PathRoot(const std::string& path) {
  std::filesystem::path p = tools::U8Path(path);
  for (;;) {
    std::filesystem::path parent = p.parent_path();
    if (parent.empty()) return ".";  // a relative name: its folder is the working one
    if (parent == p) return tools::PathString(p);
    p = parent;
  }
}

SettingsEnv DefaultSettingsEnv() {
  return SettingsEnv{ExecutablePath, UserDefaultLocaleName, GamesFolderRoot};
}

std::string GetUserLocale(const SettingsEnv& env) {
  if (!env.user_locale_name) return LocaleFromSystemName(nullptr);
  auto [name, err] = env.user_locale_name();
  return LocaleFromSystemName(err ? nullptr : &name);
}

Settings::Settings(SettingsEnv env) : env_(std::move(env)) { load(); }

void Settings::load() {
  std::unique_lock lk(lock_);
  // A stored branch is taken as it is only when it is one of the four;
  // nothing is written back.
  auto branch = ap_storage_.GetStringValue("branch");
  branch_ = branch.err ? std::string(kBranchPr) : NormalizeBranch(branch.value);

  auto locale = nubrix_storage_.GetStringValue("locale");
  locale_ = NormalizeLocale(locale.err ? GetUserLocale(env_) : locale.value);

  games_dir_.clear();
  auto games = ap_storage_.GetStringValue("cfgGamesDir");
  if (!games.err && !tools::CheckOrCreateDir(games.value)) {
    games_dir_ = games.value;
  } else if (env_.executable_path && env_.path_root) {
    auto [exe, err] = env_.executable_path();
    const std::string root = err ? std::string() : env_.path_root(exe);
    // No root: no games folder, and every install is refused until the
    // user chooses one.
    if (!root.empty()) {
      std::string fallback = tools::JoinPath(root, "Games");
      if (!tools::CheckOrCreateDir(fallback)) games_dir_ = fallback;
    }
  }

  auto autostart = ap_storage_.GetStringValue("cfgAutoStart");
  auto_start_ = autostart.err || autostart.value == "true";

  // A limit that is missing or not a number is no limit.
  auto limit = ap_storage_.GetStringValue("cfgDownloadLimit");
  download_limit_ = limit.err ? 0 : ParseDownloadLimit(limit.value).value;
  auto playing = ap_storage_.GetStringValue("cfgDownloadLimitPlaying");
  download_limit_playing_ = playing.err ? 0 : ParseDownloadLimit(playing.value).value;

  // Missing is the default; a value that is not a number in the range was
  // set by hand and is worth a line.
  ranges_in_flight_ = kDefaultRangesInFlight;
  if (auto ranges = ap_storage_.GetStringValue("cfgRangesInFlight"); !ranges.err) {
    auto [n, err] = ParseRangesInFlight(ranges.value);
    if (err) {
      log::Error("Wrong cfgRangesInFlight %q (%v), using %d", ranges.value, err, kDefaultRangesInFlight);
    } else {
      ranges_in_flight_ = n;
    }
  }

  for (const char* name : kObsoleteValues) {
    IgnoreError(ap_storage_.RemoveValue(name), "a value left behind is never read again");
  }
}

std::string Settings::GetBranch() const {
  std::shared_lock lk(lock_);
  return branch_;
}

std::string Settings::GetLocale() const {
  std::shared_lock lk(lock_);
  return locale_;
}

std::string Settings::GetGamesDir() const {
  std::shared_lock lk(lock_);
  return games_dir_;
}

bool Settings::AutoStart() const {
  std::shared_lock lk(lock_);
  return auto_start_;
}

void Settings::SetBranch(std::string_view branch) {
  std::unique_lock lk(lock_);
  branch_ = NormalizeBranch(branch);
  IgnoreError(ap_storage_.SetStringValue("branch", branch_), kWriteWhy);
}

void Settings::SetLocale(std::string_view locale) {
  std::unique_lock lk(lock_);
  locale_ = std::string(locale);
  IgnoreError(nubrix_storage_.SetStringValue("locale", locale_), kWriteWhy);
}

void Settings::SetGamesDir(std::string_view dir) {
  std::unique_lock lk(lock_);
  games_dir_ = std::string(dir);
  IgnoreError(ap_storage_.SetStringValue("cfgGamesDir", games_dir_), kWriteWhy);
}

void Settings::SetAutoStart(bool on) {
  std::unique_lock lk(lock_);
  auto_start_ = on;
  IgnoreError(ap_storage_.SetStringValue("cfgAutoStart", on ? "true" : "false"), kWriteWhy);
}

int Settings::DownloadLimit() const {
  std::shared_lock lk(lock_);
  return download_limit_;
}

int Settings::DownloadLimitPlaying() const {
  std::shared_lock lk(lock_);
  return download_limit_playing_;
}

void Settings::SetDownloadLimit(int mb_per_sec) {
  std::unique_lock lk(lock_);
  download_limit_ = std::clamp(mb_per_sec, 0, kMaxDownloadLimit);
  IgnoreError(ap_storage_.SetStringValue("cfgDownloadLimit", std::to_string(download_limit_)), kWriteWhy);
}

void Settings::SetDownloadLimitPlaying(int mb_per_sec) {
  std::unique_lock lk(lock_);
  download_limit_playing_ = std::clamp(mb_per_sec, 0, kMaxDownloadLimit);
  IgnoreError(ap_storage_.SetStringValue("cfgDownloadLimitPlaying", std::to_string(download_limit_playing_)),
              kWriteWhy);
}

int Settings::RangesInFlight() const {
  std::shared_lock lk(lock_);
  return ranges_in_flight_;
}

void Settings::SetRangesInFlight(int n) {
  std::unique_lock lk(lock_);
  ranges_in_flight_ = std::clamp(n, kMinRangesInFlight, kMaxRangesInFlight);
  IgnoreError(ap_storage_.SetStringValue("cfgRangesInFlight", std::to_string(ranges_in_flight_)), kWriteWhy);
}

Result<int> ParseRangesInFlight(std::string_view text) {
  if (text.empty() || text.size() > 2) return Result<int>(0, Error("not a number of ranges in flight"));
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return Result<int>(0, Error("not a number of ranges in flight"));
    v = v * 10 + (c - '0');
  }
  if (v < kMinRangesInFlight || v > kMaxRangesInFlight) return Result<int>(0, Error("ranges in flight out of range"));
  return v;
}

Result<int> ParseDownloadLimit(std::string_view text) {
  if (text.empty() || text.size() > 6) return Result<int>(0, Error("not a download limit"));
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return Result<int>(0, Error("not a download limit"));
    v = v * 10 + (c - '0');
  }
  if (v > kMaxDownloadLimit) return Result<int>(0, Error("download limit too large"));
  return v;
}

Settings& GetSettings() {
  static Settings settings;
  return settings;
}

Error ApplyTranslations(std::string_view code) {
  std::span<const Language> languages = Languages();
  std::string_view text = languages[0].text;
  for (const Language& l : languages) {
    if (l.value == code) {
      text = l.text;
      break;
    }
  }
  return tools::ProcessTranslations().SetLocaleFromJson(text);
}

}  // namespace nubrix::settings
