// The preparation state of a game folder (nbrx-cfg/config.json) and the
// launch-point file another installer may leave (launchpoint.json).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace nubrix::game {

inline constexpr char kCfgDirName[] = "nbrx-cfg";
inline constexpr char kLaunchPointFileName[] = "launchpoint.json";

// What the last preparation copied, for which build.
struct Config {
  std::string LaunchConfig;    // "launch-config"
  std::string LocaleConfig;    // "locale-config"
  std::string DistributiveId;  // "distributive-id"

  // Read errors are returned silently; a file that was read logs "Found
  // config", and a JSON error in it "Fail read config: %v". Keys missing
  // from the file keep the record's values.
  Error Load(const std::string& path);
  Error LoadFromGame(const std::string& location);
  // Writes the file whole; the nbrx-cfg folder must exist. Errors are
  // logged ("Fail prepare config: %v", "Fail write config: %v").
  Error Save(const std::string& path) const;
  Error SaveToGame(const std::string& location) const;

  friend bool operator==(const Config&, const Config&) = default;

 private:
  Error parse(const std::string& text);
  Result<std::string> encode() const;
  Error write(Error err) const;
};

struct LaunchPointConfig {
  uint16_t pid = 0;
  std::string provider;
  std::string launch;
  std::optional<std::vector<std::string>> file_list;
  std::optional<std::map<std::string, std::string>> regions;
  std::string update_branch;
  bool uac = false;
};

Result<LaunchPointConfig> ParseLaunchPointConfig(std::string_view text);
// Reads <location>/launchpoint.json.
Result<LaunchPointConfig> GetLaunchPointConfig(const std::string& location);

}  // namespace nubrix::game
