// The choices the user (or a command-line option) makes that outlive a run:
// release branch, language, games folder, start with the system, and the
// download limits.
// Read once from the registry, normalised, kept behind a lock and written
// back on every change.
#pragma once

#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/registry/setting_storage.h"
#include "base/error.h"

namespace nubrix::settings {

inline constexpr char kApKeyPath[] = "Software\\Nubrix\\Access point";
inline constexpr char kBrandKeyPath[] = "Software\\Nubrix";

// The release branches; anything else is read as kBranchPr.
inline constexpr char kBranchPr[] = "pr";
inline constexpr char kBranchTest[] = "test";
inline constexpr char kBranchBeta[] = "beta";
inline constexpr char kBranchCustom[] = "custom";

// "pr", "beta", "test" and "custom" stay; anything else becomes "pr".
std::string NormalizeBranch(std::string_view branch);

// What the settings need from the running system, replaceable in tests.
struct SettingsEnv {
  std::function<Result<std::string>()> executable_path;
  std::function<Result<std::string>()> user_locale_name;  // e.g. "ru-RU"
  // The folder the default "Games" folder goes in (GamesFolderRoot).
  std::function<std::string(const std::string&)> path_root;
};
SettingsEnv DefaultSettingsEnv();

// Reduces a path to its root by taking the parent folder until it no longer
// changes.
std::string PathRoot(const std::string& path);

// The user's language as a table code from the system's locale name ("en_US"
// when the system has none or it is not 5 characters long).
std::string GetUserLocale(const SettingsEnv& env);

// Range requests in flight: more fill a link with a long round trip, each
// costs a connection and a download stage. Sixteen is where download
// managers stop for one server.
inline constexpr int kDefaultRangesInFlight = 4;
inline constexpr int kMinRangesInFlight = 1;
inline constexpr int kMaxRangesInFlight = 16;

// A number of ranges in flight as stored: decimal digits only, within
// kMinRangesInFlight..kMaxRangesInFlight; anything else is an error.
Result<int> ParseRangesInFlight(std::string_view text);

class Settings {
 public:
  // Loads from the registry; never fails (missing or unreadable values
  // become their defaults).
  explicit Settings(SettingsEnv env = DefaultSettingsEnv());

  std::string GetBranch() const;
  std::string GetLocale() const;
  std::string GetGamesDir() const;
  bool AutoStart() const;
  // Megabytes (10^6 bytes) per second, 0 for none: every download's limit,
  // and the one while a game the agent launched runs.
  int DownloadLimit() const;
  int DownloadLimitPlaying() const;
  // Range requests a download keeps in flight at once
  // (kMinRangesInFlight..kMaxRangesInFlight), read when a task starts.
  int RangesInFlight() const;

  // Write errors of the setters are ignored; the value in memory changes.
  void SetBranch(std::string_view branch);  // normalised
  void SetLocale(std::string_view locale);  // stored as given
  void SetGamesDir(std::string_view dir);   // stored as given
  void SetAutoStart(bool on);               // "true" / "false"
  void SetDownloadLimit(int mb_per_sec);    // decimal text; below 0 is 0
  void SetDownloadLimitPlaying(int mb_per_sec);
  void SetRangesInFlight(int n);  // decimal text; held to the range

 private:
  void load();

  SettingsEnv env_;
  mutable std::shared_mutex lock_;  // guards everything below
  platform::SettingStorage ap_storage_{kApKeyPath};
  platform::SettingStorage nubrix_storage_{kBrandKeyPath};
  std::string branch_;
  std::string locale_;
  std::string games_dir_;
  bool auto_start_ = true;
  int download_limit_ = 0;
  int download_limit_playing_ = 0;
  int ranges_in_flight_ = kDefaultRangesInFlight;
};

// The largest download limit there is a field for, in MB/s.
inline constexpr int kMaxDownloadLimit = 100000;

// A limit as stored or typed: decimal digits only, at most
// kMaxDownloadLimit; anything else is an error.
Result<int> ParseDownloadLimit(std::string_view text);

// The process's settings, loaded on the first call.
Settings& GetSettings();

// Loads the phrases of the language whose code equals `code` exactly (the
// first language's when none does) into the process's phrase table.
Error ApplyTranslations(std::string_view code);

}  // namespace nubrix::settings
