/*
 * Keeps a phrase table that loading fills under an exclusive lock and lookups read under a shared
 * one, so many threads can translate at once. A key without a phrase is returned as its own text.
 */
#include "tools/translations.h"

#include <mutex>
#include <nlohmann/json.hpp>

namespace nubrix::tools {

Error Translations::SetLocaleFromJson(std::string_view json) {
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return Error("invalid translation text: not valid JSON");
  if (!doc.is_object()) return Error("invalid translation text: not a JSON object");
  // Taken only after parsing, so lookups are not held up by it.
  std::unique_lock lk(lock_);
  Error first;
  // Merges into the table: phrases not named here stay. {"a":"x","b":1,"c":"y"} stores a and c and
  // returns the error for b.
  for (auto& [key, value] : doc.items()) {
    if (value.is_string()) {
      phrases_[key] = value.get<std::string>();
    } else if (!first) {
      first = Error("invalid translation text: member " + key + " is not a text");
    }
  }
  return first;
}

std::string Translations::Translate(std::string_view key) const {
  std::shared_lock lk(lock_);
  auto it = phrases_.find(key);
  return it == phrases_.end() ? std::string(key) : it->second;
}

std::string Translations::TranslateArgs(std::string_view key, std::span<const FmtArg> args) const {
  std::shared_lock lk(lock_);
  auto it = phrases_.find(key);
  if (it == phrases_.end()) return std::string(key);
  // Formatted under the lock, because the phrase is used in place, not copied.
  return SprintfArgs(it->second, args);
}

Translations& ProcessTranslations() {
  // Built on the first call; the language makes that initialization thread-safe.
  static Translations table;
  return table;
}

}  // namespace nubrix::tools
