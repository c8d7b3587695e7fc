// The game descriptor (`nbrx-info.json` in a game folder, and the service's
// copy per branch and platform) and the small file operations on a game
// folder that the distribution workers need.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "base/error.h"

namespace nubrix::game {

struct ExecutableConfig {
  std::string path;
  std::optional<std::vector<std::string>> arguments;  // absent: written as null
  bool elevate = false;
  friend bool operator==(const ExecutableConfig&, const ExecutableConfig&) = default;
};

struct TrackConfig {
  std::string method;
  std::string path;
  friend bool operator==(const TrackConfig&, const TrackConfig&) = default;
};

struct LaunchConfig {
  std::string label;
  bool default_ = false;  // key "default"
  std::optional<std::vector<std::string>> regions;
  std::optional<std::vector<std::string>> locales;
  ExecutableConfig pre;
  ExecutableConfig main;
  TrackConfig track;
  ExecutableConfig post;
  std::string setup_copy;              // "setup-copy"
  std::string setup_copy_locale;       // "setup-copy-locale"
  std::string setup_fail_back_locale;  // "setup-fail-back-locale"
  friend bool operator==(const LaunchConfig&, const LaunchConfig&) = default;
};

// What a play request asks for.
struct ExecArgs {
  std::string Locale{};  // e.g. "de_DE"
  std::string Sid{};     // the service's session id of the request
  uint16_t Pid = 0;
  std::string Region{};
  std::string LaunchConfigLabel{};  // empty: choose by locale and region
  std::string Branch{};
};

struct InstallConfig {
  std::string id;
  std::string directory;
  friend bool operator==(const InstallConfig&, const InstallConfig&) = default;
};

struct DistributiveConfig {
  uint16_t pid = 0;
  std::optional<std::map<std::string, std::string>> titles;
  std::optional<std::vector<LaunchConfig>> launch;
  InstallConfig install;

  // Compact JSON with every key, lists and maps absent written as null.
  std::string ToJson() const;
  // The variant a play request asks for: by label first, else the first
  // whose locales and regions both match ("*" matches anything); a copy, or
  // "not found".
  Result<LaunchConfig> GetLaunchConfig(const ExecArgs& args) const;
  // Labels of the variants matching the locale and region, in order.
  std::vector<std::string> GetLaunchConfigLabels(const std::string& locale, const std::string& region) const;
  // The title for the locale, else the en_US one, else "Game <pid>".
  std::string GetTitle(const std::string& locale) const;
  // The folder a new installation gets: the games folder joined with
  // `install.directory`. The name comes from the service, so one that would
  // leave the games folder (absolute, "..", separators, a drive letter) is
  // refused.
  Result<std::string> GetInstallLocation(const std::string& games_dir) const;
  // Creates or truncates `path` (0664) with ToJson().
  Error Save(const std::string& path) const;
  friend bool operator==(const DistributiveConfig&, const DistributiveConfig&) = default;
};

// Decodes the first JSON value of `text`; unknown keys are ignored and a pid
// outside 0..65535 is an error.
Result<DistributiveConfig> ParseDistributionConfig(std::string_view text);
Result<DistributiveConfig> LoadDistributionConfig(const std::string& path);
// GET through `http`: status 200 is decoded, anything else is "not found".
Result<DistributiveConfig> DownloadDistributionConfig(net::HttpClient& http, const std::string& url,
                                                      std::stop_token st = {});

// The descriptor's name in a game folder.
inline constexpr char kInfoFileName[] = "nbrx-info.json";

// Where the service keeps the descriptor of `pid` for a branch and platform:
// "<base>/<pid>/<branch>/<os>-<arch>.json?r=<now>" (the r value only defeats
// caches).
std::string DescriptorUrl(const std::string& download_base_url, uint16_t pid, const std::string& branch,
                          const std::string& os_id, const std::string& arch_id, int64_t unix_seconds);

// Deletes nbrx-cfg/config.json (logging "Fail remove config: %v" when that
// fails: at ERROR, at DEBUG when there is nothing to delete) and nbrx-cfg/cfg.json (failure ignored), so the next launch
// prepares the folder again.
void ConfigClean(const std::string& location);

}  // namespace nubrix::game
