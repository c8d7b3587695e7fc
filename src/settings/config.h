// The service's endpoints and page addresses for the release branch in
// force at the first use. "pr", "test" and "beta" are built in; "custom"
// reads a JSON file beside the executable so testers can point an
// installed agent at other servers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/query_escape.h"

namespace nubrix::settings {

struct ConfigData {
  std::map<std::string, std::string> Endpoints;  // "endpoints"
  std::map<std::string, std::string> Urls;       // "urls"
  std::string DownloadUrl;                       // "download-url"
  std::string UpdateUrl;                         // "update-url"
  std::string MetricsUrl;                        // "metrics-url"
  std::string LogUrl;                            // "log-url"
  // Hexadecimal Ed25519 public key the agent's own updates must be signed
  // with; empty: none.
  std::string UpdateKey;                         // "update-key"
};

class Config {
 public:
  // Decodes a JSON document into the data (keys matched without regard to
  // case; unknown keys ignored). A document that is not valid JSON changes
  // nothing; members of the wrong type are skipped and reported.
  Error Load(const std::string& path);
  Error setData(std::string_view json);

  std::string GetEndpoint(std::string_view name) const;  // "" when absent
  std::string GetUrl(std::string_view name) const;       // "" when absent

  // The play website, its page for one game, and its error page. Texts are
  // escaped as URL query components before they fill the template.
  std::string GetPlayUrl(std::string_view device_uuid, std::string_view reason) const;
  std::string GetPlayUrl(const std::array<uint8_t, 16>& device_uuid, std::string_view reason) const;
  std::string GetPlayPidUrl(std::string_view device_uuid, std::string_view reason, uint16_t pid) const;
  std::string GetPlayPidUrl(const std::array<uint8_t, 16>& device_uuid, std::string_view reason,
                            uint16_t pid) const;
  std::string GetErrorUrl(std::string_view code) const;

  std::string GetDownloadUrl() const;
  std::string GetUpdateUrl() const;
  std::string GetMetricsUrl() const;
  std::string GetLogUrl() const;
  std::string GetUpdateKey() const;

  ConfigData Data() const;

 private:
  mutable std::shared_mutex lock_;  // guards data_
  ConfigData data_;
};

// The built-in document of "pr", "test" or "beta" (the production one for
// any other name).
std::string BuiltInConfigDocument(std::string_view branch);

// The custom branch's file for an executable path: a final ".exe" (exactly
// that case) is dropped and ".json" appended.
std::string CustomConfigPath(std::string_view executable_path);

// Fills `config` for `branch`; `executable_path` is needed only for
// "custom" (nothing is loaded when it is an error). Load errors are
// returned for logging; the configuration keeps what was read.
Error LoadConfigForBranch(Config& config, std::string_view branch, const Result<std::string>& executable_path);

// The process's configuration, loaded for the settings' branch on the first
// call and never reloaded.
Config& GetConfig();

// Go's url.QueryEscape, used for the values placed into the site's URLs.
using tools::QueryEscape;

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower-case hex.
std::string UuidString(const std::array<uint8_t, 16>& uuid);

}  // namespace nubrix::settings
