#include "settings/languages.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "tools/translations.h"

namespace nubrix::settings {
namespace {

// Every phrase text carries exactly these keys; the user interface looks
// them up by name.
const std::set<std::string> kPhraseKeys = {
    "tray_title", "tray_tooltip", "tray_menu_games", "tray_menu_games_tooltip", "tray_menu_accounts",
    "tray_menu_accounts_tooltip", "tray_menu_settings", "tray_menu_settings_tooltip", "tray_menu_check_update",
    "tray_menu_check_update_tooltip", "tray_menu_quit", "tray_menu_quit_tooltip", "state_title", "state_connected",
    "state_disconnected", "game_downloaded", "toast_button", "accounts_title", "accounts_explain",
    "accounts_unlink", "accounts_refresh", "accounts_load_failed", "account_unlink_failed", "close",
    "settings_title", "settings_language", "settings_version", "settings_games_dir", "settings_games_dir_change",
    "settings_games_dir_change_title", "settings_dont_show", "settings_notifications", "settings_advertisement",
    "settings_special_offers", "settings_other", "settings_auto_start", "settings_download_limit",
    "settings_download_limit_playing", "settings_limit_while_playing", "confirm", "cancel", "yes", "no",
    "account_link_confirm_title", "account_link_confirm_text", "banners_title", "prev_button", "next_button",
    "open_button", "tray_menu_diagnostic", "tray_menu_diagnostic_tooltip", "account_linked_message",
    "account_link_failed_title", "account_link_failed_text", "choose_another_folder", "update_check",
    "update_confirm", "update_already", "check_internet_connection", "game_installed", "disk_space_insufficient",
    "uac-note-title", "uac-note-text", "uac-ok-button",
    // The player's feedback: a linked account by name, the end of a game's
    // work, an empty accounts list, a desktop without a notification area.
    "account_linked_name", "game_install_done", "game_update_done", "game_check_done", "game_work_failed",
    "accounts_empty", "no_tray_host",
};

TEST(Languages, TableOrderAndLocaleItems) {
  std::vector<LocaleItem> items = GetLocaleItems();
  const std::vector<std::string> codes = {"en_US", "ru_RU", "de_DE", "es_ES", "fr_FR", "it_IT",
                                          "ja_JP", "pl_PL", "pt_PT", "tr_TR", "zh_CN"};
  ASSERT_EQ(items.size(), codes.size());
  for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(items[i].value, codes[i]);
  EXPECT_EQ(items[0].label, "English");
  EXPECT_EQ(items[1].label, "Русский");
  EXPECT_EQ(items[10].label, "中文");

  nlohmann::json j = items[3];
  EXPECT_EQ(j.dump(), R"({"label":"Español","value":"es_ES"})");
  EXPECT_EQ(j.get<LocaleItem>(), items[3]);
}

TEST(Languages, EveryTextHasExactlyThePhraseKeysWithTheirPlaceholders) {
  for (const Language& lang : Languages()) {
    nlohmann::json doc = nlohmann::json::parse(lang.text);
    std::set<std::string> keys;
    for (const auto& [k, v] : doc.items()) {
      EXPECT_TRUE(v.is_string()) << lang.value << " " << k;
      keys.insert(k);
    }
    EXPECT_EQ(keys, kPhraseKeys) << lang.value;

    tools::Translations t;
    ASSERT_FALSE(t.SetLocaleFromJson(lang.text)) << lang.value;
    // Placeholders are used with the arguments the callers pass; a wrong one
    // shows up as Go's "%!" marker or as a missing argument.
    const std::string formatted[] = {
        t.TranslateF("settings_version", "5.2.3", "pr", "linux", "amd64"),
        t.TranslateF("game_downloaded", "Rally"),
        t.TranslateF("account_link_confirm_text", 4242, "Kim"),
        t.TranslateF("choose_another_folder", 512),
        t.TranslateF("account_linked_name", "Kim"),
        t.TranslateF("game_install_done", "Rally"),
        t.TranslateF("game_update_done", "Rally"),
        t.TranslateF("game_check_done", "Rally"),
        t.TranslateF("game_work_failed", "Rally", "disk full"),
    };
    for (const std::string& s : formatted) EXPECT_EQ(s.find("%!"), std::string::npos) << lang.value << ": " << s;
    EXPECT_NE(formatted[0].find("5.2.3"), std::string::npos);
    EXPECT_NE(formatted[0].find("linux"), std::string::npos);
    EXPECT_NE(formatted[1].find("Rally"), std::string::npos);
    EXPECT_NE(formatted[2].find("4242"), std::string::npos);
    EXPECT_NE(formatted[2].find("Kim"), std::string::npos);
    EXPECT_NE(formatted[3].find("512"), std::string::npos);
    EXPECT_NE(formatted[4].find("Kim"), std::string::npos) << lang.value;
    for (int i = 5; i <= 8; ++i) EXPECT_NE(formatted[i].find("Rally"), std::string::npos) << lang.value << i;
    EXPECT_NE(formatted[8].find("disk full"), std::string::npos) << lang.value;
  }
}

// The placeholders of a phrase, sorted: "%s", "%d" and indexed ones such as
// "%[2]s". "%%" is a literal percent sign, not a placeholder.
std::vector<std::string> Placeholders(const std::string& phrase) {
  std::vector<std::string> out;
  for (size_t i = 0; i < phrase.size(); ++i) {
    if (phrase[i] != '%') continue;
    if (i + 1 < phrase.size() && phrase[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    if (j < phrase.size() && phrase[j] == '[') {
      size_t close = phrase.find(']', j);
      j = close == std::string::npos ? phrase.size() : close + 1;
    }
    // The verb; a lone trailing "%" or an unclosed index is kept as it is,
    // so it never matches a well-formed placeholder.
    size_t stop = j < phrase.size() ? j + 1 : phrase.size();
    out.push_back(phrase.substr(i, stop - i));
    i = stop - 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Languages, EveryPhraseKeepsTheEnglishPlaceholders) {
  const nlohmann::json english = nlohmann::json::parse(Languages()[0].text);
  // The check itself: indexed, plain, literal percent, reordered, malformed.
  EXPECT_EQ(Placeholders("a %[2]s b %[1]d"), (std::vector<std::string>{"%[1]d", "%[2]s"}));
  EXPECT_EQ(Placeholders("100%% of %s"), (std::vector<std::string>{"%s"}));
  EXPECT_NE(Placeholders("%s"), Placeholders("%d"));
  EXPECT_NE(Placeholders("only %"), Placeholders("only"));
  EXPECT_NE(Placeholders("%[1]s"), Placeholders("%s"));

  for (const Language& lang : Languages()) {
    const nlohmann::json doc = nlohmann::json::parse(lang.text);
    for (const auto& [key, phrase] : english.items()) {
      ASSERT_TRUE(doc.contains(key)) << lang.value << " " << key;
      EXPECT_EQ(Placeholders(doc[key].get<std::string>()), Placeholders(phrase.get<std::string>()))
          << lang.value << " " << key;
    }
    if (lang.value == Languages()[0].value) continue;
    // A language whose file is missing falls back to the English text; every
    // language is written in its own words.
    EXPECT_NE(doc["tray_menu_settings"], english["tray_menu_settings"]) << lang.value;
    EXPECT_NE(doc["state_connected"], english["state_connected"]) << lang.value;
  }
}

TEST(Languages, NormalizeLocale) {
  const std::pair<const char*, const char*> cases[] = {
      {"en_US", "en_US"}, {"ru_RU", "ru_RU"}, {"de_AT", "de_DE"}, {"pt_BR", "pt_PT"}, {"fr-CA", "fr_FR"},
      {"xx_YY", "en_US"}, {"e", "en_US"},     {"", "en_US"},      {"zh", "zh_CN"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(NormalizeLocale(in), want) << in;
}

TEST(Languages, ApplyTranslationsNeedsAnExactCode) {
  // A phrase no built-in text has, so the test can see which text was loaded.
  ASSERT_FALSE(tools::ProcessTranslations().SetLocaleFromJson(R"({"tray_menu_quit": "marker"})"));
  ASSERT_FALSE(ApplyTranslations("pt_BR"));  // no exact match: English
  EXPECT_EQ(tools::Translate("tray_menu_quit"), "Exit");
  ASSERT_FALSE(tools::ProcessTranslations().SetLocaleFromJson(R"({"tray_menu_quit": "marker"})"));
  ASSERT_FALSE(ApplyTranslations("ru_RU"));
  EXPECT_EQ(tools::Translate("tray_menu_quit"),
            nlohmann::json::parse(Languages()[1].text)["tray_menu_quit"].get<std::string>());
  EXPECT_EQ(tools::Translate("no_such_key"), "no_such_key");
}

}  // namespace
}  // namespace nubrix::settings
