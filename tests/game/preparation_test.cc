#include "game/preparation/preparation.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "game/descriptor/descriptor.h"
#include "game/descriptor/game_config.h"
#include "../net/log_capture.h"
#include "../pack/content_test_package.h"

namespace nubrix::game {
namespace {

namespace fs = std::filesystem;
using pack::testing::ReadFile;
using pack::testing::TempDir;
using pack::testing::WriteFile;

ExecArgs Locale(std::string lc) {
  ExecArgs a;
  a.Locale = std::move(lc);
  return a;
}

bool Logged(net::testing::LogCapture& logs, const std::string& line) { return logs.Contains(line); }

class PreparationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(game_.path() / "nbrx-cfg/init/settings.ini", "init");
    WriteFile(game_.path() / "nbrx-cfg/init/data/first.txt", "init");
    WriteFile(game_.path() / "nbrx-cfg/classic/settings.ini", "classic");
    WriteFile(game_.path() / "nbrx-cfg/classic/both.txt", "classic");
    WriteFile(game_.path() / "nbrx-cfg/lang_de/both.txt", "de");
    WriteFile(game_.path() / "nbrx-cfg/lang_de/text/de.txt", "de");
    WriteFile(game_.path() / "nbrx-cfg/lang_en/both.txt", "en");
    variant_.setup_copy = "classic";
    variant_.setup_copy_locale = "lang_{LANG}";
    variant_.setup_fail_back_locale = "en_US";
  }
  std::string Game(const std::string& rel) { return ReadFile(game_.path() / rel); }

  TempDir game_;
  LaunchConfig variant_;
};

TEST_F(PreparationTest, CopiesVariantThenLanguageAndRemembersIt) {
  WriteFile(game_.path() / "data/first.txt", "player's");
  net::testing::LogCapture logs;
  ASSERT_FALSE(Init(game_.str(), "b1", variant_, Locale("de_DE")));
  EXPECT_EQ(Game("data/first.txt"), "player's");  // init never overwrites
  EXPECT_EQ(Game("settings.ini"), "classic");     // init first, then the variant over it
  EXPECT_EQ(Game("both.txt"), "de");              // the language wins over the variant
  EXPECT_EQ(Game("text/de.txt"), "de");
  EXPECT_EQ(Game("nbrx-cfg/config.json"),
            R"({"launch-config":"classic","locale-config":"lang_de","distributive-id":"b1"})");
  EXPECT_FALSE(Logged(logs, "[INFO] Already configured"));

  // Same variant, locale and build: nothing copied again.
  WriteFile(game_.path() / "both.txt", "edited");
  logs.Clear();
  ASSERT_FALSE(Init(game_.str(), "b1", variant_, Locale("de_DE")));
  EXPECT_TRUE(Logged(logs, "[INFO] Already configured"));
  EXPECT_EQ(Game("both.txt"), "edited");

  // Another build, another locale, or a cleaned state: copied again.
  struct Step {
    std::string build, locale;
    bool clean;
    std::string want;
  } steps[] = {{"b2", "de_DE", false, "de"}, {"b2", "ru_RU", false, "en"}, {"b2", "ru_RU", true, "en"}};
  for (const Step& s : steps) {
    WriteFile(game_.path() / "both.txt", "edited");
    if (s.clean) ConfigClean(game_.str());
    ASSERT_FALSE(Init(game_.str(), s.build, variant_, Locale(s.locale)));
    EXPECT_EQ(Game("both.txt"), s.want) << s.build << " " << s.locale << " " << s.clean;
  }
}

TEST_F(PreparationTest, LanguageFallBack) {
  struct Case {
    std::string locale, fall_back;
    bool remove_en;
    std::string want_both, want_state;
  } cases[] = {
      {"de_DE", "en_US", false, "de", "lang_de"},
      {"fr_FR", "en_US", false, "en", "lang_en"},
      {"fr_FR", "en_US", true, "classic", "lang_en"},  // the fall-back is used unchecked
      {"fr_FR", "", false, "classic", "lang_fr"},
      {"x", "", false, "classic", "lang_x"},  // a short locale does not fail
  };
  for (const Case& c : cases) {
    TempDir game;
    fs::copy(game_.path() / "nbrx-cfg", game.path() / "nbrx-cfg", fs::copy_options::recursive);
    if (c.remove_en) fs::remove_all(game.path() / "nbrx-cfg/lang_en");
    LaunchConfig v = variant_;
    v.setup_fail_back_locale = c.fall_back;
    ASSERT_FALSE(Init(game.str(), "b1", v, Locale(c.locale))) << c.locale;
    EXPECT_EQ(ReadFile(game.path() / "both.txt"), c.want_both) << c.locale;
    Config stored;
    ASSERT_FALSE(stored.LoadFromGame(game.str()));
    EXPECT_EQ(stored.LocaleConfig, c.want_state) << c.locale;
  }
}

TEST(PreparationPlainTest, GameWithoutCfgNeedsNothing) {
  TempDir game;
  net::testing::LogCapture logs;
  LaunchConfig v;
  v.setup_copy = "classic";
  ASSERT_FALSE(Init(game.str(), "b1", v, Locale("de_DE")));
  EXPECT_EQ(logs.Lines(), std::vector<std::string>{"[ERROR] Not found directory nbrx-cfg"});
  EXPECT_FALSE(fs::exists(game.path() / "nbrx-cfg"));
}

TEST_F(PreparationTest, HostileNamesAndLinksAreRefusedWithoutWritingOutside) {
  TempDir outside;
  WriteFile(outside.path() / "victim.txt", "keep");
  WriteFile(game_.path() / "nbrx-cfg/evil/out/victim.txt", "owned");
  WriteFile(game_.path() / "nbrx-cfg/evil/victim.txt", "owned");

  struct Case {
    std::string setup_copy, locale_pattern, want;
  } cases[] = {
      {"../../" + outside.path().filename().string(), "", "fail configure launch"},
      {outside.str(), "", "fail configure launch"},
      {"classic/../../x", "", "fail configure launch"},
      {"", "../{LC}", "fail configure locale"},
      {"", "lang_{LC}", "fail configure locale"},  // locale "/../x" from the request
  };
  for (const Case& c : cases) {
    LaunchConfig v;
    v.setup_copy = c.setup_copy;
    v.setup_copy_locale = c.locale_pattern;
    ExecArgs args = Locale(c.locale_pattern == "lang_{LC}" ? "/../../x" : "de_DE");
    EXPECT_EQ(Init(game_.str(), "b1", v, args).Text(), c.want) << c.setup_copy << c.locale_pattern;
  }

  // A planted link inside the game folder never carries a copy outside: a
  // linked folder fails the copy, a linked file is replaced, not followed.
  fs::create_directory_symlink(outside.path(), game_.path() / "out");
  LaunchConfig v;
  v.setup_copy = "evil";
  EXPECT_EQ(Init(game_.str(), "b1", v, Locale("de_DE")).Text(), "fail configure launch");
  EXPECT_FALSE(fs::exists(game_.path() / "nbrx-cfg/config.json"));  // retried next launch
  fs::remove(game_.path() / "out");
  fs::create_symlink(outside.path() / "victim.txt", game_.path() / "victim.txt");
  EXPECT_FALSE(Init(game_.str(), "b1", v, Locale("de_DE")));
  EXPECT_FALSE(fs::is_symlink(game_.path() / "victim.txt"));
  EXPECT_EQ(ReadFile(game_.path() / "victim.txt"), "owned");
  EXPECT_EQ(ReadFile(outside.path() / "victim.txt"), "keep");
  EXPECT_FALSE(fs::exists(outside.path() / "out"));

  // A linked nbrx-cfg is not read at all.
  TempDir other;
  fs::create_directory_symlink(game_.path() / "nbrx-cfg", other.path() / "nbrx-cfg");
  EXPECT_EQ(Init(other.str(), "b1", v, Locale("de_DE")).Text(), "fail init");
}

}  // namespace
}  // namespace nubrix::game
