#include "platform/locale_linux.h"

#include <algorithm>
#include <sstream>
#include <string_view>

#include "platform/posix_util_linux.h"

namespace nubrix::platform {
namespace {

struct LocaleRow {
  std::string_view name;
  uint32_t lcid;
  uint32_t acp;
};

// The locales of the agent's languages and their neighbours; a bare
// language maps to the first row of that language.
constexpr LocaleRow kLocales[] = {
    {"en-US", 1033, 1252}, {"en-GB", 2057, 1252}, {"en-AU", 3081, 1252}, {"en-CA", 4105, 1252},
    {"ru-RU", 1049, 1251}, {"uk-UA", 1058, 1251}, {"be-BY", 1059, 1251}, {"kk-KZ", 1087, 1251},
    {"bg-BG", 1026, 1251}, {"sr-RS", 10266, 1251}, {"de-DE", 1031, 1252}, {"de-AT", 3079, 1252},
    {"de-CH", 2055, 1252}, {"fr-FR", 1036, 1252}, {"fr-CA", 3084, 1252}, {"fr-BE", 2060, 1252},
    {"es-ES", 3082, 1252}, {"es-MX", 2058, 1252}, {"it-IT", 1040, 1252}, {"pt-BR", 1046, 1252},
    {"pt-PT", 2070, 1252}, {"nl-NL", 1043, 1252}, {"sv-SE", 1053, 1252}, {"da-DK", 1030, 1252},
    {"nb-NO", 1044, 1252}, {"fi-FI", 1035, 1252}, {"pl-PL", 1045, 1250}, {"cs-CZ", 1029, 1250},
    {"sk-SK", 1051, 1250}, {"hu-HU", 1038, 1250}, {"ro-RO", 1048, 1250}, {"hr-HR", 1050, 1250},
    {"sl-SI", 1060, 1250}, {"el-GR", 1032, 1253}, {"tr-TR", 1055, 1254}, {"he-IL", 1037, 1255},
    {"ar-SA", 1025, 1256}, {"lt-LT", 1063, 1257}, {"lv-LV", 1062, 1257}, {"et-EE", 1061, 1257},
    {"vi-VN", 1066, 1258}, {"th-TH", 1054, 874},  {"ja-JP", 1041, 932},  {"zh-CN", 2052, 936},
    {"zh-TW", 1028, 950},  {"ko-KR", 1042, 949},
};

std::string FromKeyValueFile(const std::string& path) {
  auto [text, err] = ReadFileText(path);
  if (err) return "";
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("LANG=", 0) != 0) continue;
    std::string v = line.substr(5);
    v.erase(std::remove(v.begin(), v.end(), '"'), v.end());
    return v;
  }
  return "";
}

}  // namespace

std::string PosixUserLocale() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string v = Getenv(var);
    if (!v.empty()) return v;
  }
  return "";
}

std::string PosixSystemLocale() {
  for (const char* path : {"/etc/default/locale", "/etc/locale.conf"}) {
    std::string v = FromKeyValueFile(path);
    if (!v.empty()) return v;
  }
  return PosixUserLocale();
}

std::string LocaleNameFromPosix(const std::string& posix) {
  std::string s = posix.substr(0, posix.find_first_of(".@"));
  if (s.empty() || s == "C" || s == "POSIX") return "";
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

WindowsLocale WindowsLocaleFor(const std::string& name) {
  if (name.empty()) return {1033, 1252};
  for (const LocaleRow& row : kLocales) {
    if (row.name == name) return {row.lcid, row.acp};
  }
  std::string lang = name.substr(0, name.find('-'));
  for (const LocaleRow& row : kLocales) {
    if (row.name.substr(0, row.name.find('-')) == lang) {
      return {name == lang ? row.lcid : 4096u, row.acp};
    }
  }
  return {4096, 1252};
}

}  // namespace nubrix::platform
