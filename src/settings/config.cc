#include "settings/config.h"

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "log/log.h"
#include "settings/service_domain.h"
#include "settings/settings.h"
#include "settings/system.h"
#include "base/ascii.h"
#include "base/gofmt.h"
#include "base/u8path.h"
#include "base/json_depth.h"

namespace nubrix::settings {
namespace {

Error TypeError(std::string_view key, std::string_view want) {
  return Errorf("json: cannot unmarshal %s into field %s", want, key);
}

// Decodes a map of texts, skipping members that are not texts.
Error DecodeTextMap(const nlohmann::json& value, std::string_view key, std::map<std::string, std::string>& out) {
  if (value.is_null()) return {};
  if (!value.is_object()) return TypeError(key, "non-object");
  Error first;
  for (const auto& [k, v] : value.items()) {
    if (v.is_string()) {
      out[k] = v.get<std::string>();
    } else if (!first) {
      first = TypeError(std::string(key) + "." + k, "non-text");
    }
  }
  return first;
}

// The three built-in documents differ only in the play website's host
// (release-candidate and beta hosts) and, for "test", the advertising API's.
std::string MakeDocument(std::string_view branch, std::string_view play_host, std::string_view korvex_api_host) {
  const std::string d(kServiceDomain);
  const std::string play = "https://" + std::string(play_host) + "/accesspoint/";
  const std::string downloads = "https://cdn." + d;
  const std::string metrics = "metrics." + d + ":8443";
  nlohmann::ordered_json doc = {
      {"branch", branch},
      {"endpoints",
       {
           {"auth-api", "https://api." + d + "/v3/api.php"},
           {"auth-api-failback", "https://api2." + d + "/v3/api.php"},
           {"korvex-api", "https://" + std::string(korvex_api_host) + "/pellix/json.php"},
       }},
      {"urls",
       {
           {"play", play + "?accesspoint=%s&reason=%s"},
           {"play-pid", play + "?accesspoint=%s&pid=%d&reason=%s"},
           {"error", play + "?error=%s"},
           {"korvex-click", "https://click." + d + "/?c=%s&k=%s"},
           {"korvex-image", "https://img." + d + "/%s"},
       }},
      {"download-url", downloads + "/distr"},
      {"update-url", downloads + "/pellix/launcher"},
      {"metrics-url", "wss://" + metrics + "/app?v=%s"},
      {"log-url", "https://" + metrics + "/log"},
  };
  if (!kBuiltInUpdateKey.empty()) doc["update-key"] = kBuiltInUpdateKey;
  return doc.dump(2);
}

}  // namespace


std::string UuidString(const std::array<uint8_t, 16>& uuid) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < uuid.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[uuid[i] >> 4];
    out += kHex[uuid[i] & 15];
  }
  return out;
}

Error Config::Load(const std::string& path) {
  std::ifstream in(tools::U8Path(path), std::ios::binary);
  if (!in) return Errorf("open %s: cannot read file", path);
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return Errorf("read %s: failed", path);
  return setData(buf.str());
}

Error Config::setData(std::string_view json) {
  if (Error err = CheckJsonDepth(json)) return err.Wrap("invalid configuration");
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return Error("invalid configuration: not valid JSON");
  if (!doc.is_object()) return Error("json: cannot unmarshal non-object into ConfigData");
  std::unique_lock lk(lock_);
  Error first;
  auto keep = [&](Error err) {
    if (err && !first) first = err;
  };
  struct TextField {
    const char* key;
    std::string ConfigData::*field;
  };
  static const TextField kTexts[] = {
      {"download-url", &ConfigData::DownloadUrl},
      {"update-url", &ConfigData::UpdateUrl},
      {"metrics-url", &ConfigData::MetricsUrl},
      {"log-url", &ConfigData::LogUrl},
      {"update-key", &ConfigData::UpdateKey},
  };
  for (const auto& [key, value] : doc.items()) {
    if (EqualFold(key, "endpoints")) {
      keep(DecodeTextMap(value, key, data_.Endpoints));
    } else if (EqualFold(key, "urls")) {
      keep(DecodeTextMap(value, key, data_.Urls));
    } else {
      for (const TextField& f : kTexts) {
        if (!EqualFold(key, f.key)) continue;
        if (value.is_string()) {
          data_.*f.field = value.get<std::string>();
        } else if (!value.is_null()) {
          keep(TypeError(key, "non-text"));
        }
      }
    }
  }
  return first;
}

std::string Config::GetEndpoint(std::string_view name) const {
  std::shared_lock lk(lock_);
  auto it = data_.Endpoints.find(std::string(name));
  return it == data_.Endpoints.end() ? std::string() : it->second;
}

std::string Config::GetUrl(std::string_view name) const {
  std::shared_lock lk(lock_);
  auto it = data_.Urls.find(std::string(name));
  return it == data_.Urls.end() ? std::string() : it->second;
}

std::string Config::GetPlayUrl(std::string_view device_uuid, std::string_view reason) const {
  return Sprintf(GetUrl("play"), QueryEscape(device_uuid), QueryEscape(reason));
}

std::string Config::GetPlayUrl(const std::array<uint8_t, 16>& device_uuid, std::string_view reason) const {
  return GetPlayUrl(UuidString(device_uuid), reason);
}

std::string Config::GetPlayPidUrl(std::string_view device_uuid, std::string_view reason, uint16_t pid) const {
  return Sprintf(GetUrl("play-pid"), QueryEscape(device_uuid), pid, QueryEscape(reason));
}

std::string Config::GetPlayPidUrl(const std::array<uint8_t, 16>& device_uuid, std::string_view reason,
                                  uint16_t pid) const {
  return GetPlayPidUrl(UuidString(device_uuid), reason, pid);
}

std::string Config::GetErrorUrl(std::string_view code) const {
  return Sprintf(GetUrl("error"), QueryEscape(code));
}

std::string Config::GetDownloadUrl() const {
  std::shared_lock lk(lock_);
  return data_.DownloadUrl;
}

std::string Config::GetUpdateUrl() const {
  std::shared_lock lk(lock_);
  return data_.UpdateUrl;
}

std::string Config::GetMetricsUrl() const {
  std::shared_lock lk(lock_);
  return data_.MetricsUrl;
}

std::string Config::GetLogUrl() const {
  std::shared_lock lk(lock_);
  return data_.LogUrl;
}

std::string Config::GetUpdateKey() const {
  std::shared_lock lk(lock_);
  return data_.UpdateKey;
}

ConfigData Config::Data() const {
  std::shared_lock lk(lock_);
  return data_;
}

std::string BuiltInConfigDocument(std::string_view branch) {
  const std::string d(kServiceDomain);
  if (branch == kBranchTest) return MakeDocument(kBranchTest, "play-rc." + d, "korvex-rc." + d);
  if (branch == kBranchBeta) return MakeDocument(kBranchBeta, "play-beta." + d, "korvex." + d);
  return MakeDocument(kBranchPr, "play." + d, "korvex." + d);
}

std::string CustomConfigPath(std::string_view executable_path) {
  std::string path(executable_path);
  if (path.ends_with(".exe")) path.resize(path.size() - 4);
  return path + ".json";
}

Error LoadConfigForBranch(Config& config, std::string_view branch, const Result<std::string>& executable_path) {
  if (branch == kBranchCustom) {
    if (executable_path.err) return executable_path.err;
    return config.Load(CustomConfigPath(executable_path.value));
  }
  return config.setData(BuiltInConfigDocument(branch));
}

Config& GetConfig() {
  static Config* config = [] {
    auto* c = new Config();
    std::string branch = GetSettings().GetBranch();
    if (Error err = LoadConfigForBranch(*c, branch, ExecutablePath())) {
      // The callers fail on their own when an address is missing; this
      // line tells a tester why.
      log::Debug("Fail load config of branch %s: %v", branch, err);
    }
    return c;
  }();
  return *config;
}

}  // namespace nubrix::settings
