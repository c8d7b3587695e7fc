#include "settings/settings.h"

#include <filesystem>
#include <mutex>

#include "base/u8path.h"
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
  auto branch = apStorage_.GetStringValue("branch");
  branch_ = branch.err ? std::string(kBranchPr) : NormalizeBranch(branch.value);

  auto locale = nubrixStorage_.GetStringValue("locale");
  locale_ = NormalizeLocale(locale.err ? GetUserLocale(env_) : locale.value);

  gamesDir_.clear();
  auto games = apStorage_.GetStringValue("cfgGamesDir");
  if (!games.err && !tools::CheckOrCreateDir(games.value)) {
    gamesDir_ = games.value;
  } else if (env_.executable_path && env_.path_root) {
    auto [exe, err] = env_.executable_path();
    const std::string root = err ? std::string() : env_.path_root(exe);
    // No root: no games folder, and every install is refused until the
    // user chooses one.
    if (!root.empty()) {
      std::string fallback = tools::JoinPath(root, "Games");
      if (!tools::CheckOrCreateDir(fallback)) gamesDir_ = fallback;
    }
  }

  auto autostart = apStorage_.GetStringValue("cfgAutoStart");
  autoStart_ = autostart.err || autostart.value == "true";

  for (const char* name : kObsoleteValues) {
    IgnoreError(apStorage_.RemoveValue(name), "a value left behind is never read again");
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
  return gamesDir_;
}

bool Settings::AutoStart() const {
  std::shared_lock lk(lock_);
  return autoStart_;
}

void Settings::SetBranch(std::string_view branch) {
  std::unique_lock lk(lock_);
  branch_ = NormalizeBranch(branch);
  IgnoreError(apStorage_.SetStringValue("branch", branch_), kWriteWhy);
}

void Settings::SetLocale(std::string_view locale) {
  std::unique_lock lk(lock_);
  locale_ = std::string(locale);
  IgnoreError(nubrixStorage_.SetStringValue("locale", locale_), kWriteWhy);
}

void Settings::SetGamesDir(std::string_view dir) {
  std::unique_lock lk(lock_);
  gamesDir_ = std::string(dir);
  IgnoreError(apStorage_.SetStringValue("cfgGamesDir", gamesDir_), kWriteWhy);
}

void Settings::SetAutoStart(bool on) {
  std::unique_lock lk(lock_);
  autoStart_ = on;
  IgnoreError(apStorage_.SetStringValue("cfgAutoStart", on ? "true" : "false"), kWriteWhy);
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
