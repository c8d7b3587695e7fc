#include "settings/languages.h"

#include <map>

#include <nlohmann/json.hpp>

namespace nubrix::settings {
namespace {

const std::map<std::string_view, std::string_view>& Texts() {
  static const std::map<std::string_view, std::string_view> texts = {
#include "settings/locale_texts.inc"
  };
  return texts;
}

std::string_view TextOf(std::string_view code) {
  auto it = Texts().find(code);
  return it == Texts().end() ? std::string_view("{}") : it->second;
}

}  // namespace

std::span<const Language> Languages() {
  static const Language table[] = {
      {"English", "en_US", TextOf("en_US")},   {"Русский", "ru_RU", TextOf("ru_RU")},
      {"Deutsch", "de_DE", TextOf("de_DE")},   {"Español", "es_ES", TextOf("es_ES")},
      {"Français", "fr_FR", TextOf("fr_FR")},  {"Italiana", "it_IT", TextOf("it_IT")},
      {"日本", "ja_JP", TextOf("ja_JP")},      {"Polski", "pl_PL", TextOf("pl_PL")},
      {"Português", "pt_PT", TextOf("pt_PT")}, {"Türk", "tr_TR", TextOf("tr_TR")},
      {"中文", "zh_CN", TextOf("zh_CN")},
  };
  return table;
}

void to_json(nlohmann::json& j, const LocaleItem& item) {
  j = nlohmann::json{{"label", item.label}, {"value", item.value}};
}

void from_json(const nlohmann::json& j, LocaleItem& item) {
  item.label = j.value("label", "");
  item.value = j.value("value", "");
}

std::vector<LocaleItem> GetLocaleItems() {
  std::vector<LocaleItem> items;
  for (const Language& l : Languages()) items.push_back({std::string(l.label), std::string(l.value)});
  return items;
}

std::string NormalizeLocale(std::string_view code) {
  for (const Language& l : Languages()) {
    if (l.value == code) return std::string(code);
  }
  if (code.size() >= 2) {
    for (const Language& l : Languages()) {
      if (l.value.substr(0, 2) == code.substr(0, 2)) return std::string(l.value);
    }
  }
  return std::string(Languages()[0].value);
}

std::string LocaleFromSystemName(const std::string* name) {
  if (!name || name->size() != 5) return std::string(Languages()[0].value);
  std::string out = *name;
  if (size_t dash = out.find('-'); dash != std::string::npos) out[dash] = '_';
  return out;
}

}  // namespace nubrix::settings
