// The languages the agent speaks, in the order the settings window lists
// them; the first is the fall-back. Each carries its phrase text (a JSON
// object of phrase keys), embedded at build time from locales/<code>.json.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace nubrix::settings {

struct Language {
  std::string_view label;  // shown in the settings window
  std::string_view value;  // the language code, e.g. "en_US"
  std::string_view text;   // the phrase text
};

std::span<const Language> Languages();

// The pair the settings window shows in its drop-down.
struct LocaleItem {
  std::string label;
  std::string value;
  friend bool operator==(const LocaleItem&, const LocaleItem&) = default;
};
void to_json(nlohmann::json& j, const LocaleItem& item);
void from_json(const nlohmann::json& j, LocaleItem& item);

std::vector<LocaleItem> GetLocaleItems();

// Maps any language code onto the table: an exact value stays; otherwise
// the first value with the same two leading characters (de_AT -> de_DE);
// otherwise "en_US".
std::string NormalizeLocale(std::string_view code);

// The table value for a system locale name such as "ru-RU": names that are
// not exactly 5 characters long (or none at all) give "en_US"; otherwise the
// first "-" becomes "_". The result is not yet normalised.
std::string LocaleFromSystemName(const std::string* name);

}  // namespace nubrix::settings
