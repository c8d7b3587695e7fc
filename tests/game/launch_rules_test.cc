/*
 * Checks the rules that turn a descriptor into a launch: which variant is chosen, which title is
 * shown, where the game is installed and which URL its descriptor comes from. The descriptor tests
 * build a DistributiveConfig in memory and query it. The tests of a game's own configuration and
 * launch point use real files, since they also cover missing, damaged and planted ones. Log lines
 * are compared too, because they are what separates a damaged file from an absent one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "game/descriptor/descriptor.h"
#include "game/descriptor/game_config.h"
#include "../net/log_capture.h"
#include "../pack/content_test_package.h"

namespace nubrix::game {
namespace {

using pack::testing::ReadFile;
using pack::testing::TempDir;
using pack::testing::WriteFile;
using Strings = std::vector<std::string>;

// Sets both lists even when they are empty, so a variant made here never has an absent list.
LaunchConfig Variant(std::string label, Strings locales, Strings regions) {
  LaunchConfig l;
  l.label = std::move(label);
  l.locales = std::move(locales);
  l.regions = std::move(regions);
  return l;
}

TEST(LaunchRulesTest, ChoosesByLabelThenLocaleAndRegionInOrder) {
  DistributiveConfig d;
  // Order matters: the first variant whose locales and regions both match wins. For fr_FR in EU
  // both "eu" and "any" match, and "eu" comes first. "none" has empty lists, which match nothing,
  // so only its label can select it.
  d.launch = std::vector<LaunchConfig>{
      Variant("de", {"de_DE"}, {"*"}),
      Variant("eu", {"*"}, {"EU"}),
      Variant("any", {"*"}, {"*"}),
      Variant("none", {}, {}),
  };
  struct Case {
    std::string label, locale, region, want;
  } cases[] = {
      {"", "de_DE", "RU", "de"},
      {"", "fr_FR", "EU", "eu"},
      {"", "fr_FR", "RU", "any"},
      {"none", "fr_FR", "RU", "none"},  // a label ignores locales and regions
      {"De", "de_DE", "RU", "de"},      // labels are case-sensitive: falls back to matching
      {"missing", "fr_FR", "RU", "any"},
  };
  for (const Case& c : cases) {
    ExecArgs args;
    args.LaunchConfigLabel = c.label;
    args.Locale = c.locale;
    args.Region = c.region;
    auto [got, err] = d.GetLaunchConfig(args);
    ASSERT_FALSE(err) << c.label << "/" << c.locale << "/" << c.region;
    EXPECT_EQ(got.label, c.want) << c.label << "/" << c.locale << "/" << c.region;
  }
  // Lists the matching variants in descriptor order; "none" is left out because it matches no
  // locale or region.
  EXPECT_EQ(d.GetLaunchConfigLabels("de_DE", "EU"), (Strings{"de", "eu", "any"}));

  // With the catch-all first, it wins for everyone.
  std::swap((*d.launch)[0], (*d.launch)[2]);
  ExecArgs de;
  de.Locale = "de_DE";
  EXPECT_EQ(d.GetLaunchConfig(de).value.label, "any");

  // The result is a copy.
  auto [copy, err] = d.GetLaunchConfig(de);
  copy.label = "changed";
  EXPECT_EQ(d.GetLaunchConfig(de).value.label, "any");
}

TEST(LaunchRulesTest, NoVariantMeansNotFound) {
  // Three ways to have no variant: no list, an empty list, and a list in which neither the label
  // nor the locale fits. Callers see the same error for each.
  DistributiveConfig absent, empty, unmatched;
  empty.launch = std::vector<LaunchConfig>{};
  unmatched.launch = std::vector<LaunchConfig>{Variant("ru", {"ru_RU"}, {"*"})};
  ExecArgs args;
  args.Locale = "en_US";
  args.LaunchConfigLabel = "x";
  for (const DistributiveConfig* d : {&absent, &empty, &unmatched}) {
    EXPECT_EQ(d->GetLaunchConfig(args).err.Text(), "not found");
    EXPECT_TRUE(d->GetLaunchConfigLabels("en_US", "EU").empty());
  }
}

TEST(LaunchRulesTest, TitleFallsBackToEnglishThenPid) {
  DistributiveConfig d;
  d.pid = 42;
  // Without titles the name is made from the pid. Once there are some, a locale that is not listed
  // falls back to en_US.
  EXPECT_EQ(d.GetTitle("de_DE"), "Game 42");
  d.titles = std::map<std::string, std::string>{{"en_US", "Quest"}, {"ru_RU", ""}};
  EXPECT_EQ(d.GetTitle("de_DE"), "Quest");
  EXPECT_EQ(d.GetTitle("ru_RU"), "");  // present but empty still counts
}

TEST(LaunchRulesTest, InstallLocationStaysInTheGamesFolder) {
  DistributiveConfig d;
  d.install.directory = "Space Quest";
  EXPECT_EQ(d.GetInstallLocation("/home/u/Games").value, "/home/u/Games/Space Quest");
  // An empty or relative games folder is refused, as the result would depend on the current
  // directory.
  for (const char* no_folder : {"", "Games", "./Games"}) {
    EXPECT_EQ(d.GetInstallLocation(no_folder).err.Text(), "no usable games folder") << no_folder;
  }
  // The directory must be one plain folder name. Windows forms such as "a\\b" and "C:x" are
  // refused as well, although Linux would accept them as file names.
  for (const char* bad : {"", "..", ".", "../x", "/etc", "a/b", "a\\b", "C:x", "C:\\Games", ". ."}) {
    d.install.directory = bad;
    auto [loc, err] = d.GetInstallLocation("/home/u/Games");
    EXPECT_TRUE(err) << bad << " -> " << loc;
  }
}

TEST(LaunchRulesTest, DescriptorUrlLayout) {
  // The last argument becomes the r query, which changes with time and so keeps caches from
  // answering with an old descriptor.
  EXPECT_EQ(DescriptorUrl("https://d/distr", 57, "beta", "windows", "386", 1700000000),
            "https://d/distr/57/beta/windows-386.json?r=1700000000");
}

TEST(GameConfigTest, SavesLoadsAndKeepsMissingFields) {
  TempDir dir;
  // SaveToGame does not create nbrx-cfg, so the folder has to exist first; the end of this test
  // covers the case without it.
  std::filesystem::create_directories(dir.path() / "nbrx-cfg");
  Config c{"classic", "lang_de", "b7"};
  ASSERT_FALSE(c.SaveToGame(dir.str()));
  EXPECT_EQ(ReadFile(dir.path() / "nbrx-cfg/config.json"),
            R"({"launch-config":"classic","locale-config":"lang_de","distributive-id":"b7"})");
  Config back;
  ASSERT_FALSE(back.LoadFromGame(dir.str()));
  EXPECT_EQ(back, c);

  WriteFile(dir.path() / "partial.json", R"({"distributive-id":"b9"})");
  // back still holds the values loaded before. Load replaces only the fields the file has, so b7
  // becomes b9 and the other two stay.
  ASSERT_FALSE(back.Load((dir.path() / "partial.json").string()));
  EXPECT_EQ(back, (Config{"classic", "lang_de", "b9"}));

  net::testing::LogCapture logs;
  WriteFile(dir.path() / "bad.json", "{");
  EXPECT_TRUE(back.Load((dir.path() / "bad.json").string()));
  EXPECT_TRUE(back.Load((dir.path() / "missing.json").string()));
  Strings lines = logs.Lines();
  ASSERT_EQ(lines.size(), 2u);  // nothing for the missing file
  EXPECT_EQ(lines[0], "[INFO] Found config");
  // Only the prefix is compared, since the rest of the line describes the particular error.
  EXPECT_EQ(lines[1].rfind("[ERROR] Fail read config: ", 0), 0u);

  // Without nbrx-cfg the folder is not created.
  TempDir bare;
  logs.Clear();
  EXPECT_TRUE(c.SaveToGame(bare.str()));
  EXPECT_FALSE(std::filesystem::exists(bare.path() / "nbrx-cfg"));
  ASSERT_EQ(logs.Lines().size(), 1u);
  EXPECT_EQ(logs.Lines()[0].rfind("[ERROR] Fail write config: ", 0), 0u);
}

TEST(GameConfigTest, PlantedFilesAreNotFollowed) {
  TempDir dir, outside;
  std::filesystem::create_directories(dir.path() / "nbrx-cfg");
  WriteFile(outside.path() / "victim", "keep");
  // Stands for a game folder in which config.json leads to a file elsewhere. Writing through the
  // link would overwrite that file.
  std::filesystem::create_symlink(outside.path() / "victim", dir.path() / "nbrx-cfg/config.json");
  // Reading through the link is refused; writing replaces the link itself.
  Config c;
  EXPECT_TRUE(c.LoadFromGame(dir.str()));
  // False means no error here: the save succeeds, yet the victim keeps its text and config.json is
  // no longer a link.
  EXPECT_FALSE((Config{"a", "b", "c"}.SaveToGame(dir.str())));
  EXPECT_EQ(ReadFile(outside.path() / "victim"), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(dir.path() / "nbrx-cfg/config.json"));

  // A pipe in place of a file would block a reader for ever.
  ASSERT_EQ(::mkfifo((dir.path() / "launchpoint.json").c_str(), 0600), 0);
  EXPECT_TRUE(GetLaunchPointConfig(dir.str()).err);
}

TEST(LaunchPointTest, ReadsTheFieldsItConsults) {
  TempDir dir;
  WriteFile(dir.path() / "launchpoint.json",
            R"({"pid":12,"provider":"vostel","launch":"x.exe","file_list":["a"],"regions":{"EU":"x"},"uac":true})");
  auto [lp, err] = GetLaunchPointConfig(dir.str());
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(lp.pid, 12);
  EXPECT_EQ(lp.provider, "vostel");
  EXPECT_TRUE(lp.uac);
  // 65536 is one more than 16 unsigned bits can hold; wrapped around, it would turn into pid 0.
  EXPECT_TRUE(ParseLaunchPointConfig(R"({"pid":65536})").err);
}

}  // namespace
}  // namespace nubrix::game
