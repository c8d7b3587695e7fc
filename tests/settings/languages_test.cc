#include "settings/languages.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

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
    "settings_special_offers", "settings_other", "settings_auto_start", "confirm", "cancel", "yes", "no",
    "account_link_confirm_title", "account_link_confirm_text", "banners_title", "prev_button", "next_button",
    "open_button", "tray_menu_diagnostic", "tray_menu_diagnostic_tooltip", "account_linked_message",
    "account_link_failed_title", "account_link_failed_text", "choose_another_folder", "update_check",
    "update_confirm", "update_already", "check_internet_connection", "game_installed", "disk_space_insufficient",
    "uac-note-title", "uac-note-text", "uac-ok-button",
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
    };
    for (const std::string& s : formatted) EXPECT_EQ(s.find("%!"), std::string::npos) << lang.value << ": " << s;
    EXPECT_NE(formatted[0].find("5.2.3"), std::string::npos);
    EXPECT_NE(formatted[0].find("linux"), std::string::npos);
    EXPECT_NE(formatted[1].find("Rally"), std::string::npos);
    EXPECT_NE(formatted[2].find("4242"), std::string::npos);
    EXPECT_NE(formatted[2].find("Kim"), std::string::npos);
    EXPECT_NE(formatted[3].find("512"), std::string::npos);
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
