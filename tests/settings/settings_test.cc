#include "settings/settings.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/registry/registry.h"
#include "platform/registry/setting_storage.h"
#include "registry_test_env.h"
#include "settings/system.h"
#include "tools/translations.h"

namespace nubrix::settings {
namespace {

namespace fs = std::filesystem;
using platform::SettingStorage;
using platform::testing::ScopedRegistryHome;

class SettingsTest : public ::testing::Test {
 protected:
  // A program at <home>/drive/bin/agent whose "drive root" is <home>/drive.
  SettingsEnv Env(std::optional<std::string> locale_name = "en-US") {
    SettingsEnv env;
    std::string drive = home_.dir() + "/drive";
    env.executable_path = [drive]() -> Result<std::string> { return drive + "/bin/agent"; };
    env.user_locale_name = [locale_name]() -> Result<std::string> {
      if (!locale_name) return Error("no locale");
      return *locale_name;
    };
    env.path_root = [drive](const std::string&) { return drive; };
    fs::create_directories(drive);
    return env;
  }
  std::string Fallback() const { return home_.dir() + "/drive/Games"; }

  ScopedRegistryHome home_;
  SettingStorage ap_{kApKeyPath};
  SettingStorage brand_{kBrandKeyPath};
};

TEST_F(SettingsTest, DefaultsOnAFreshRegistry) {
  Settings s(Env());
  EXPECT_EQ(s.GetBranch(), "pr");
  EXPECT_EQ(s.GetLocale(), "en_US");
  EXPECT_EQ(s.GetGamesDir(), Fallback());
  EXPECT_TRUE(fs::is_directory(Fallback()));
  EXPECT_TRUE(s.AutoStart());
  // Defaults are not written back.
  EXPECT_TRUE(ap_.GetStringValue("branch").err);
  EXPECT_TRUE(ap_.GetStringValue("cfgGamesDir").err);
  EXPECT_TRUE(brand_.GetStringValue("locale").err);
}

TEST_F(SettingsTest, StoredValuesAreNormalised) {
  struct Case {
    const char* stored;
    const char* branch;
    const char* locale;
    const char* autostart_text;
    bool autostart;
  };
  const Case cases[] = {
      {"beta", "beta", "de_AT", "true", true},  {"Beta", "pr", "pt_BR", "TRUE", false},
      {"custom", "custom", "ja_JP", "false", false}, {"test", "test", "x", "1", false},
      {"", "pr", "", "", false},                 {"nightly", "pr", "zz_ZZ", "yes", false},
  };
  const char* want_locale[] = {"de_DE", "pt_PT", "ja_JP", "en_US", "en_US", "en_US"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    ASSERT_FALSE(ap_.SetStringValue("branch", c.stored));
    ASSERT_FALSE(brand_.SetStringValue("locale", c.locale));
    ASSERT_FALSE(ap_.SetStringValue("cfgAutoStart", c.autostart_text));
    Settings s(Env("ru-RU"));
    EXPECT_EQ(s.GetBranch(), c.branch) << c.stored;
    EXPECT_EQ(s.GetLocale(), want_locale[i]) << c.locale;
    EXPECT_EQ(s.AutoStart(), c.autostart) << c.autostart_text;
    // Loading writes nothing back.
    EXPECT_EQ(ap_.GetStringValue("branch").value, c.stored);
  }
}

TEST_F(SettingsTest, MissingLanguageComesFromTheSystemLocale) {
  struct Case {
    std::optional<std::string> system;
    const char* want;
  };
  const Case cases[] = {
      {"ru-RU", "ru_RU"}, {"fr-CA", "fr_FR"},      {"xx-YY", "en_US"}, {"sr-Latn-RS", "en_US"},
      {"pt-BR", "pt_PT"}, {std::nullopt, "en_US"}, {"zh-CN", "zh_CN"}, {"de", "en_US"},
  };
  for (const Case& c : cases) {
    Settings s(Env(c.system));
    EXPECT_EQ(s.GetLocale(), c.want) << c.system.value_or("(none)");
  }
}

TEST_F(SettingsTest, GamesFolderFallsBackAndIsCheckedOrCreated) {
  std::ofstream(home_.dir() + "/a-file") << "x";
  fs::create_directories(home_.dir() + "/games-here");
  struct Case {
    std::string stored;
    std::string want;
  };
  const Case cases[] = {
      {home_.dir() + "/games-here", home_.dir() + "/games-here"},
      {home_.dir() + "/new-leaf", home_.dir() + "/new-leaf"},  // one level is made
      {home_.dir() + "/a-file", Fallback()},                   // not a folder
      {home_.dir() + "/no/such/parent", Fallback()},
      {"", Fallback()},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(ap_.SetStringValue("cfgGamesDir", c.stored));
    Settings s(Env());
    EXPECT_EQ(s.GetGamesDir(), c.want) << c.stored;
    EXPECT_EQ(ap_.GetStringValue("cfgGamesDir").value, c.stored);  // the fallback is not stored
  }
  EXPECT_TRUE(fs::is_directory(home_.dir() + "/new-leaf"));

  // No folder can be made anywhere: the games folder is empty.
  ASSERT_FALSE(ap_.RemoveValue("cfgGamesDir"));
  SettingsEnv env = Env();
  env.path_root = [this](const std::string&) { return home_.dir() + "/a-file"; };
  EXPECT_EQ(Settings(env).GetGamesDir(), "");
}

TEST_F(SettingsTest, OldValuesAreRemovedAtLoad) {
  for (const char* name : {"cfgOnWindowsStart", "disableSystemNotifications", "disableAdvertisement",
                           "disableSpecialOffers", "serialNumber"}) {
    ASSERT_FALSE(ap_.SetStringValue(name, "1"));
  }
  Settings s(Env());
  auto [key, err] = platform::OpenRegistryKey(platform::RegistryRoot::kCurrentUser, kApKeyPath);
  ASSERT_FALSE(err);
  EXPECT_EQ(key.ReadValueNames().value, (std::vector<std::string>{"serialNumber"}));
}

TEST_F(SettingsTest, SettersKeepMemoryAndRegistryInStep) {
  Settings s(Env());
  s.SetBranch("Beta");
  EXPECT_EQ(s.GetBranch(), "pr");
  s.SetBranch("custom");
  s.SetLocale("xx_XX");  // stored as given
  s.SetGamesDir(home_.dir() + "/chosen");
  s.SetAutoStart(false);
  EXPECT_EQ(s.GetBranch(), "custom");
  EXPECT_EQ(s.GetLocale(), "xx_XX");
  EXPECT_EQ(s.GetGamesDir(), home_.dir() + "/chosen");
  EXPECT_FALSE(s.AutoStart());

  EXPECT_EQ(ap_.GetStringValue("branch").value, "custom");
  EXPECT_EQ(brand_.GetStringValue("locale").value, "xx_XX");
  EXPECT_EQ(ap_.GetStringValue("cfgGamesDir").value, home_.dir() + "/chosen");
  EXPECT_EQ(ap_.GetStringValue("cfgAutoStart").value, "false");

  Settings reloaded(Env());
  EXPECT_EQ(reloaded.GetBranch(), "custom");
  EXPECT_EQ(reloaded.GetLocale(), "en_US");  // normalised on the next load
  EXPECT_EQ(reloaded.GetGamesDir(), home_.dir() + "/chosen");
  EXPECT_FALSE(reloaded.AutoStart());
  s.SetAutoStart(true);
  EXPECT_EQ(ap_.GetStringValue("cfgAutoStart").value, "true");
}

// The download limits: stored as decimal text, anything else stored loads
// as no limit, and the setters clamp what they are given.
TEST_F(SettingsTest, DownloadLimitsLoadOnlyNumbers) {
  {
    Settings fresh(Env());
    EXPECT_EQ(fresh.DownloadLimit(), 0);
    EXPECT_EQ(fresh.DownloadLimitPlaying(), 0);
  }
  struct Case {
    const char* text;
    int want;
  } cases[] = {{"0", 0}, {"5", 5}, {"100000", 100000}, {"100001", 0}, {"-3", 0},
               {" 5", 0}, {"5.5", 0}, {"", 0},          {"9999999", 0}, {"x", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_FALSE(ap_.SetStringValue("cfgDownloadLimit", c.text));
    ASSERT_FALSE(ap_.SetStringValue("cfgDownloadLimitPlaying", c.text));
    Settings s(Env());
    EXPECT_EQ(s.DownloadLimit(), c.want);
    EXPECT_EQ(s.DownloadLimitPlaying(), c.want);
    EXPECT_EQ(ParseDownloadLimit(c.text).value, c.want);
    EXPECT_EQ(ParseDownloadLimit(c.text).err.IsNil(), c.want != 0 || std::string(c.text) == "0");
  }
  Settings s(Env());
  s.SetDownloadLimit(20);
  s.SetDownloadLimitPlaying(-1);
  EXPECT_EQ(s.DownloadLimit(), 20);
  EXPECT_EQ(s.DownloadLimitPlaying(), 0);
  EXPECT_EQ(ap_.GetStringValue("cfgDownloadLimit").value, "20");
  EXPECT_EQ(ap_.GetStringValue("cfgDownloadLimitPlaying").value, "0");
  s.SetDownloadLimitPlaying(kMaxDownloadLimit + 1);
  EXPECT_EQ(Settings(Env()).DownloadLimitPlaying(), kMaxDownloadLimit);
}

// Ranges in flight: a stored number in range is taken, anything else
// (set by hand in the store) loads as the default; the setter holds what
// it is given to the range.
TEST_F(SettingsTest, RangesInFlightLoadOnlyNumbersInRange) {
  EXPECT_EQ(Settings(Env()).RangesInFlight(), kDefaultRangesInFlight);
  struct Case {
    const char* text;
    int want;
  } cases[] = {{"1", 1},   {"8", 8},   {"16", 16}, {"0", 4},   {"17", 4},  {"99", 4},
               {"-2", 4},  {" 8", 4},  {"8 ", 4},  {"", 4},    {"x", 4},   {"0016", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_FALSE(ap_.SetStringValue("cfgRangesInFlight", c.text));
    EXPECT_EQ(Settings(Env()).RangesInFlight(), c.want);
    EXPECT_EQ(ParseRangesInFlight(c.text).err.IsNil(), c.want != 4 || std::string(c.text) == "4");
  }
  struct Set {
    int given, want;
  } sets[] = {{0, 1}, {-7, 1}, {1, 1}, {9, 9}, {16, 16}, {17, 16}, {1 << 30, 16}};
  for (const auto& c : sets) {
    SCOPED_TRACE(c.given);
    Settings s(Env());
    s.SetRangesInFlight(c.given);
    EXPECT_EQ(s.RangesInFlight(), c.want);
    EXPECT_EQ(ap_.GetStringValue("cfgRangesInFlight").value, std::to_string(c.want));
    EXPECT_EQ(Settings(Env()).RangesInFlight(), c.want);
  }
}

TEST(PathRoot, ReducesToTheRoot) {
  EXPECT_EQ(PathRoot("/opt/nubrix/bin/agent"), "/");
  EXPECT_EQ(PathRoot("/agent"), "/");
  EXPECT_EQ(PathRoot("agent"), ".");
}

// On Linux the default games folder goes under the user's home: "/Games"
// is not writable by a user and a relative folder would follow the
// working directory.
TEST(GamesFolderRoot, HomeOnLinuxElseThePasswordDatabasesHome) {
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  setenv("HOME", "/home/player", 1);
  EXPECT_EQ(GamesFolderRoot("/opt/nubrix/nubrix-agent"), "/home/player");
  const passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  const std::string home = pw->pw_dir;
  for (const char* unusable : {"", "relative/home"}) {
    if (*unusable) {
      setenv("HOME", unusable, 1);
    } else {
      unsetenv("HOME");
    }
    // Never the root of the file system.
    EXPECT_EQ(GamesFolderRoot("/opt/nubrix/nubrix-agent"), home == "/" ? "" : home) << unusable;
  }
  if (old) setenv("HOME", saved.c_str(), 1);
}

// Sets the locale variables for one case and restores them afterwards.
class ScopedLocaleEnv {
 public:
  ScopedLocaleEnv(const char* lc_all, const char* lc_messages, const char* lang) {
    for (int i = 0; i < 3; ++i) {
      const char* old = std::getenv(kVars[i]);
      saved_[i] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    Set(kVars[0], lc_all);
    Set(kVars[1], lc_messages);
    Set(kVars[2], lang);
  }
  ~ScopedLocaleEnv() {
    for (int i = 0; i < 3; ++i) Set(kVars[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }

 private:
  static void Set(const char* var, const char* v) {
    if (v) setenv(var, v, 1); else unsetenv(var);
  }
  static constexpr const char* kVars[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::optional<std::string> saved_[3];
};

TEST(UserDefaultLocaleName, ReadsThePosixLocaleVariables) {
  struct Case {
    const char *lc_all, *lc_messages, *lang;
    const char* want;  // nullptr: an error
  };
  const Case cases[] = {
      {nullptr, nullptr, "ru_RU.UTF-8", "ru-RU"},
      {"de_AT.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8", "de-AT"},  // LC_ALL wins
      {"", "fr_CA", "ru_RU.UTF-8", "fr-CA"},                   // empty means unset
      {nullptr, nullptr, "sr_RS@latin", "sr-RS"},
      {nullptr, nullptr, "C.UTF-8", nullptr},
      {nullptr, nullptr, "POSIX", nullptr},
      {nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    ScopedLocaleEnv env(c.lc_all, c.lc_messages, c.lang);
    auto [name, err] = UserDefaultLocaleName();
    if (c.want) {
      EXPECT_FALSE(err) << c.lang;
      EXPECT_EQ(name, c.want);
    } else {
      EXPECT_TRUE(err) << (c.lang ? c.lang : "(unset)");
    }
  }
}

}  // namespace
}  // namespace nubrix::settings
