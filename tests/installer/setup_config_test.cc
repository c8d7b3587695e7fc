#include "installer/setup_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/desktop_entry.h"
#include "platform/shortcut.h"
#include "../net/log_capture.h"
#include "../pack/content_test_package.h"

namespace nubrix::installer {
namespace {

namespace fs = std::filesystem;
using pack::testing::ReadFile;
using pack::testing::TempDir;
using pack::testing::WriteFile;

class ShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(desktop_.path());
    env_.desktop_dir = [this] { return desktop_.str(); };
    env_.executable_path = [this] { return Result<std::string>(exe_); };
  }
  void Setup(const std::string& json) { WriteFile(game_.path() / "nbrx-cfg/setup/setup.json", json); }
  std::string Link(const std::string& name) {
    return (desktop_.path() / (name + platform::kShortcutExtension)).string();
  }
  std::vector<std::string> DesktopFiles() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(desktop_.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir game_, desktop_;
  std::string exe_ = "/opt/nubrix/nubrix-agent";
  ShortcutEnv env_;
  SetupConfig setup_;  // only decides that there is a setup
};

TEST_F(ShortcutTest, InstallNamesTheShortcutInTheUsersLanguage) {
  Setup(R"({"link-url":"u","link-names":{"en_US":"Quest","ru_RU":"Квест"}})");
  ASSERT_FALSE(setup_.OnInstall(game_.str(), 57, "ru_RU", env_));
  ASSERT_TRUE(fs::exists(Link("Квест")));
  std::string text = ReadFile(Link("Квест"));
  EXPECT_NE(text.find("Exec=/opt/nubrix/nubrix-agent -launch_game 57"), std::string::npos) << text;
  EXPECT_NE(text.find("nbrx-cfg/setup/MainIcon.ico"), std::string::npos) << text;
  EXPECT_EQ(platform::GetLnkTarget(Link("Квест")).value, exe_);

  // No name for the language: one of the others.
  fs::remove(Link("Квест"));
  ASSERT_FALSE(setup_.OnInstall(game_.str(), 57, "de_DE", env_));
  auto files = DesktopFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0] == "Quest" + std::string(platform::kShortcutExtension) ||
              files[0] == "Квест" + std::string(platform::kShortcutExtension));
}

TEST_F(ShortcutTest, NothingToDoIsQuietAndFailuresAreLogged) {
  net::testing::LogCapture logs;
  EXPECT_FALSE(setup_.OnInstall(game_.str(), 5, "en_US", env_));
  EXPECT_EQ(logs.Lines(), std::vector<std::string>{"[DEBUG] No setup found"});

  struct Case {
    std::string json, line;
    bool error;
  } cases[] = {
      {R"({"link-names":{}})", "[DEBUG] No lnk name found", false},
      {R"({"link-names":{"en_US":""}})", "[DEBUG] No lnk name found", false},
      {R"({"link-names":[1]})", "[ERROR] Fail read setup config: ", true},
  };
  for (const Case& c : cases) {
    logs.Clear();
    Setup(c.json);
    EXPECT_EQ(static_cast<bool>(setup_.OnInstall(game_.str(), 5, "en_US", env_)), c.error) << c.json;
    bool seen = false;
    for (const auto& l : logs.Lines()) seen = seen || l.rfind(c.line, 0) == 0;
    EXPECT_TRUE(seen) << c.json;
  }
  EXPECT_TRUE(DesktopFiles().empty());
}

TEST_F(ShortcutTest, HostileNamesNeverLeaveTheDesktop) {
  TempDir outside;
  std::string up = "../" + outside.path().filename().string() + "/evil";
  for (const std::string& name : {up, std::string("/tmp/evil"), std::string("a/b"), std::string(".."),
                                  std::string("C:evil"), std::string("a\\b")}) {
    nlohmann::json j = {{"link-names", {{"en_US", name}}}};
    Setup(j.dump());
    EXPECT_TRUE(setup_.OnInstall(game_.str(), 5, "en_US", env_)) << name;
    EXPECT_FALSE(setup_.OnRefresh(game_.str(), 5, env_)) << name;  // skipped, logged
  }
  EXPECT_TRUE(DesktopFiles().empty());
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST_F(ShortcutTest, RefreshRepointsOnlyExistingShortcuts) {
  Setup(R"({"link-names":{"en_US":"Quest","ru_RU":"Kvest","de_DE":"Suche"}})");
  ASSERT_FALSE(setup_.OnInstall(game_.str(), 57, "en_US", env_));
  ASSERT_FALSE(setup_.OnInstall(game_.str(), 57, "ru_RU", env_));
  exe_ = "/new/place/nubrix-agent";
  ASSERT_FALSE(setup_.OnInstall(game_.str(), 57, "ru_RU", env_));  // this one already follows the move
  std::string kvest_before = ReadFile(Link("Kvest"));
  auto kvest_time = fs::last_write_time(Link("Kvest"));

  ASSERT_FALSE(setup_.OnRefresh(game_.str(), 57, env_));
  EXPECT_EQ(platform::GetLnkTarget(Link("Quest")).value, "/new/place/nubrix-agent");
  EXPECT_EQ(ReadFile(Link("Kvest")), kvest_before);  // already right: untouched
  EXPECT_EQ(fs::last_write_time(Link("Kvest")), kvest_time);
  EXPECT_FALSE(fs::exists(Link("Suche")));  // never created by a refresh
}

}  // namespace
}  // namespace nubrix::installer
