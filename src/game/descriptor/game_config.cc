/*
 * Converts two small JSON files of a game folder between text and records. Loading goes from a
 * bounded file read through a depth check and the JSON parser to a key-by-key fill, and exceptions
 * thrown on the way become an Error before they leave. Saving, which exists for Config alone,
 * builds the whole text first and then hands it to the file helpers, so an encoding failure leaves
 * the file on disk untouched.
 */
#include "game/descriptor/game_config.h"

#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "game/descriptor/game_files.h"
#include "log/log.h"
#include "base/json_depth.h"

namespace nubrix::game {
namespace {

using json = nlohmann::json;

constexpr char kConfigRel[] = "nbrx-cfg/config.json";

// The first JSON value of `text`; anything after it is not read.
json FirstValue(std::string_view text) {
  // The depth check has to come ahead of the parser; its failure is thrown so that callers handle
  // it in the same catch as a parse error.
  if (Error err = CheckJsonDepth(text)) throw std::runtime_error(err.Text());
  std::istringstream in{std::string(text)};
  json j;
  in >> j;
  return j;
}

// An absent key and an explicit null both leave `out` as it was. A value of another type makes get
// throw, which the callers' catch turns into an error.
void Take(const json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it != j.end() && !it->is_null()) out = it->get<std::string>();
}

}  // namespace

Error Config::Load(const std::string& path) {
  auto [text, err] = ReadGameFile(path);
  if (err) return err;
  return parse(text);
}

Error Config::LoadFromGame(const std::string& location) {
  auto [text, err] = ReadGameFile(location, kConfigRel);
  if (err) return err;
  return parse(text);
}

Error Config::parse(const std::string& text) {
  log::Info("Found config");
  try {
    json j = FirstValue(text);
    if (!j.is_object()) throw std::runtime_error("config is not an object");
    // The keys go into a copy, so a wrong type in the last one cannot leave this record with the
    // first two already changed.
    Config c = *this;
    Take(j, "launch-config", c.LaunchConfig);
    Take(j, "locale-config", c.LocaleConfig);
    Take(j, "distributive-id", c.DistributiveId);
    *this = std::move(c);
    return {};
  } catch (const std::exception& e) {
    Error jerr(std::string("json: ") + e.what());
    log::Error("Fail read config: %v", jerr);
    return jerr;
  }
}

Error Config::Save(const std::string& path) const {
  auto [text, err] = encode();
  if (err) return err;
  return write(WriteGameFile(path, text));
}

Error Config::SaveToGame(const std::string& location) const {
  auto [text, err] = encode();
  if (err) return err;
  // The nbrx-cfg folder comes with the game; it is never made here.
  return write(WriteGameFile(location, kConfigRel, text, false));
}

Result<std::string> Config::encode() const {
  std::string text;
  try {
    nlohmann::ordered_json j;
    j["launch-config"] = LaunchConfig;
    j["locale-config"] = LocaleConfig;
    j["distributive-id"] = DistributiveId;
    text = j.dump();
  } catch (const std::exception& e) {
    Error err(std::string("json: ") + e.what());
    log::Error("Fail prepare config: %v", err);
    return err;
  }
  return text;
}

Error Config::write(Error err) const {
  if (err) log::Error("Fail write config: %v", err);
  return err;
}

Result<LaunchPointConfig> ParseLaunchPointConfig(std::string_view text) {
  try {
    json j = FirstValue(text);
    if (!j.is_object()) return Error("json: launch point is not an object");
    LaunchPointConfig c;
    if (auto it = j.find("pid"); it != j.end() && !it->is_null()) {
      // The range is tested on the 64-bit value because get<uint16_t> narrows silently: 65537
      // would become 1. Negative and fractional numbers already fail is_number_unsigned.
      if (!it->is_number_unsigned() || it->get<uint64_t>() > 65535) {
        return Error("json: cannot unmarshal pid into uint16");
      }
      c.pid = it->get<uint16_t>();
    }
    Take(j, "provider", c.provider);
    Take(j, "launch", c.launch);
    // An absent or null list stays nullopt, while [] gives a list that is present but empty.
    if (auto it = j.find("file_list"); it != j.end() && !it->is_null()) {
      c.file_list = it->get<std::vector<std::string>>();
    }
    if (auto it = j.find("regions"); it != j.end() && !it->is_null()) {
      c.regions = it->get<std::map<std::string, std::string>>();
    }
    Take(j, "update_branch", c.update_branch);
    if (auto it = j.find("uac"); it != j.end() && !it->is_null()) c.uac = it->get<bool>();
    return c;
  } catch (const std::exception& e) {
    return Error(std::string("json: ") + e.what());
  }
}

Result<LaunchPointConfig> GetLaunchPointConfig(const std::string& location) {
  auto [text, err] = ReadGameFile(location, kLaunchPointFileName);
  if (err) return err;
  return ParseLaunchPointConfig(text);
}

}  // namespace nubrix::game
