#include "tools/translations.h"

#include <gtest/gtest.h>

namespace nubrix::tools {
namespace {

TEST(Translations, LookupFallsBackToTheKey) {
  Translations t;
  ASSERT_FALSE(t.SetLocaleFromJson(R"j({"close": "Close", "game_downloaded": "Game \"%s\" has been downloaded",
    "settings_version": "Version: %[1]s (%[2]s/%[3]s-%[4]s)",
    "account_link_confirm_text": "Allow account %[2]s (id %[1]d)?"})j"));
  EXPECT_EQ(t.Translate("close"), "Close");
  EXPECT_EQ(t.Translate("tray_menu_quit"), "tray_menu_quit");
  EXPECT_EQ(t.TranslateF("game_downloaded", "Rally"), "Game \"Rally\" has been downloaded");
  EXPECT_EQ(t.TranslateF("settings_version", "5.2.3", "pr", "linux", "amd64"), "Version: 5.2.3 (pr/linux-amd64)");
  EXPECT_EQ(t.TranslateF("account_link_confirm_text", 42, "Kim"), "Allow account Kim (id 42)?");
  // A missing key is returned as it is, even with arguments.
  EXPECT_EQ(t.TranslateF("no_such_key %s", "x", 1), "no_such_key %s");
}

TEST(Translations, ASecondLanguageReplacesOnlyWhatItNames) {
  Translations t;
  ASSERT_FALSE(t.SetLocaleFromJson(R"({"yes": "Yes", "no": "No"})"));
  ASSERT_FALSE(t.SetLocaleFromJson(R"({"yes": "Ja"})"));
  EXPECT_EQ(t.Translate("yes"), "Ja");
  EXPECT_EQ(t.Translate("no"), "No");
}

TEST(Translations, BadTextsAreReported) {
  Translations t;
  ASSERT_FALSE(t.SetLocaleFromJson(R"({"yes": "Yes"})"));
  EXPECT_TRUE(t.SetLocaleFromJson("{\"yes\": \"Ja\""));  // cut short
  EXPECT_TRUE(t.SetLocaleFromJson("[1, 2]"));
  EXPECT_EQ(t.Translate("yes"), "Yes");
  // Text members are taken even when another member is not a text.
  EXPECT_TRUE(t.SetLocaleFromJson(R"({"yes": "Oui", "count": 3})"));
  EXPECT_EQ(t.Translate("yes"), "Oui");
  EXPECT_EQ(t.Translate("count"), "count");
}

TEST(Translations, ProcessTableIsShared) {
  ASSERT_FALSE(ProcessTranslations().SetLocaleFromJson(R"({"state_title": "Nubrix"})"));
  EXPECT_EQ(Translate("state_title"), "Nubrix");
  EXPECT_EQ(&ProcessTranslations(), &ProcessTranslations());
}

}  // namespace
}  // namespace nubrix::tools
