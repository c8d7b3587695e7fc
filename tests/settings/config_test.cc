#include "settings/config.h"
#include "settings/service_domain.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "platform/registry/setting_storage.h"
#include "registry_test_env.h"
#include "settings/settings.h"
#include "settings/system.h"

namespace nubrix::settings {
namespace {

namespace fs = std::filesystem;

std::string Host(const std::string& url) {
  std::smatch m;
  std::regex re("^[a-z]+://([^/:]+)(:[0-9]+)?/");
  return std::regex_search(url, m, re) ? m[1].str() + m[2].str() : "";
}

TEST(Config, BuiltInDocumentsHaveTheFixedShapes) {
  for (const char* branch : {"pr", "test", "beta"}) {
    Config c;
    ASSERT_FALSE(c.setData(BuiltInConfigDocument(branch))) << branch;
    const std::string h = Host(c.GetUrl("play"));
    struct Shape {
      std::string value;
      std::string pattern;
    };
    const Shape shapes[] = {
        {c.GetEndpoint("auth-api"), "^https://[^/]+/v3/api\\.php$"},
        {c.GetEndpoint("auth-api-failback"), "^https://[^/]+/v3/api\\.php$"},
        {c.GetEndpoint("korvex-api"), "^https://[^/]+/pellix/json\\.php$"},
        {c.GetUrl("play"), "^https://[^/]+/accesspoint/\\?accesspoint=%s&reason=%s$"},
        {c.GetUrl("play-pid"), "^https://" + h + "/accesspoint/\\?accesspoint=%s&pid=%d&reason=%s$"},
        {c.GetUrl("error"), "^https://" + h + "/accesspoint/\\?error=%s$"},
        {c.GetUrl("korvex-click"), "^https://[^/]+/\\?c=%s&k=%s$"},
        {c.GetUrl("korvex-image"), "^https://[^/]+/%s$"},
        {c.GetDownloadUrl(), "^https://[^/]+/distr$"},
        {c.GetUpdateUrl(), "^https://" + Host(c.GetDownloadUrl()) + "/pellix/launcher$"},
        {c.GetMetricsUrl(), "^wss://[^/:]+:8443/app\\?v=%s$"},
        {c.GetLogUrl(), "^https://" + Host(c.GetMetricsUrl()) + "/log$"},
    };
    for (const Shape& s : shapes) {
      EXPECT_TRUE(std::regex_match(s.value, std::regex(s.pattern))) << branch << ": " << s.value;
    }
    EXPECT_NE(Host(c.GetEndpoint("auth-api")), Host(c.GetEndpoint("auth-api-failback")));
  }

  // The branches differ only in hosts: test in the play website's and the
  // advertising API's, beta in the play website's.
  Config pr, test, beta;
  ASSERT_FALSE(pr.setData(BuiltInConfigDocument("pr")));
  ASSERT_FALSE(test.setData(BuiltInConfigDocument("test")));
  ASSERT_FALSE(beta.setData(BuiltInConfigDocument("beta")));
  auto differing = [](const Config& a, const Config& b) {
    std::set<std::string> out;
    ConfigData x = a.Data(), y = b.Data();
    for (auto& [k, v] : x.Endpoints) if (y.Endpoints[k] != v) out.insert(k);
    for (auto& [k, v] : x.Urls) if (y.Urls[k] != v) out.insert(k);
    if (x.DownloadUrl != y.DownloadUrl || x.UpdateUrl != y.UpdateUrl || x.MetricsUrl != y.MetricsUrl ||
        x.LogUrl != y.LogUrl) {
      out.insert("fields");
    }
    return out;
  };
  EXPECT_EQ(differing(pr, test), (std::set<std::string>{"korvex-api", "play", "play-pid", "error"}));
  EXPECT_EQ(differing(pr, beta), (std::set<std::string>{"play", "play-pid", "error"}));
  EXPECT_NE(Host(test.GetUrl("play")), Host(beta.GetUrl("play")));
  // An unknown branch gets the production document.
  EXPECT_EQ(BuiltInConfigDocument("nightly"), BuiltInConfigDocument("pr"));
  // The update key is the deployment's, the same on every shipped branch.
  for (const Config* c : {&pr, &test, &beta}) EXPECT_EQ(c->GetUpdateKey(), kBuiltInUpdateKey);
}

TEST(Config, TheUpdateKeyComesWithTheBranchsDocument) {
  Config c;
  ASSERT_FALSE(c.setData(R"({"download-url": "https://d/distr", "Update-Key": "d75a98"})"));
  EXPECT_EQ(c.GetUpdateKey(), "d75a98");
  Config none;
  ASSERT_FALSE(none.setData(R"({"download-url": "https://d/distr"})"));
  EXPECT_EQ(none.GetUpdateKey(), "");
}

TEST(Config, ComposesEscapedUrls) {
  Config c;
  ASSERT_FALSE(c.setData(R"({"urls": {
      "play": "https://p.test/accesspoint/?accesspoint=%s&reason=%s",
      "play-pid": "https://p.test/accesspoint/?accesspoint=%s&pid=%d&reason=%s",
      "error": "https://p.test/accesspoint/?error=%s"}})"));
  const std::array<uint8_t, 16> uuid = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0,
                                        0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  EXPECT_EQ(c.GetPlayUrl(uuid, "a b&c"),
            "https://p.test/accesspoint/?accesspoint=12345678-9abc-def0-0123-456789abcdef&reason=a+b%26c");
  EXPECT_EQ(c.GetPlayPidUrl("u/1", "tray", 1234), "https://p.test/accesspoint/?accesspoint=u%2F1&pid=1234&reason=tray");
  EXPECT_EQ(c.GetErrorUrl("no-auth"), "https://p.test/accesspoint/?error=no-auth");
  EXPECT_EQ(QueryEscape("Az09-_.~ é?=/+%"), "Az09-_.~+%C3%A9%3F%3D%2F%2B%25");
  EXPECT_EQ(c.GetEndpoint("auth-api"), "");
  EXPECT_EQ(c.GetUrl("korvex-image"), "");
}

TEST(Config, DecodingIsForgivingAboutKeysAndStrictAboutSyntax) {
  Config c;
  // Keys match without regard to case; unknown keys are ignored; a member
  // of the wrong type is reported while the rest is taken.
  Error err = c.setData(R"({"Download-URL": "https://d/distr", "branch": "custom", "extra": [1],
      "endpoints": {"auth-api": "https://a/v3/api.php", "bad": 5}, "log-url": 7})");
  EXPECT_TRUE(err);
  EXPECT_EQ(c.GetDownloadUrl(), "https://d/distr");
  EXPECT_EQ(c.GetEndpoint("auth-api"), "https://a/v3/api.php");
  EXPECT_EQ(c.GetEndpoint("bad"), "");
  EXPECT_EQ(c.GetLogUrl(), "");

  Config broken;
  EXPECT_TRUE(broken.setData(R"({"download-url": "https://d/distr", )"));
  EXPECT_EQ(broken.GetDownloadUrl(), "");  // nothing from an invalid document
  EXPECT_TRUE(broken.setData("[]"));
}

TEST(Config, CustomFilePathBesideTheExecutable) {
  const std::pair<const char*, const char*> cases[] = {
      {"D:\\agent\\agent.exe", "D:\\agent\\agent.json"},
      {"D:\\agent\\agent", "D:\\agent\\agent.json"},
      {"D:\\agent\\AGENT.EXE", "D:\\agent\\AGENT.EXE.json"},
      {"/opt/nubrix/nubrix-agent", "/opt/nubrix/nubrix-agent.json"},
  };
  for (auto [exe, want] : cases) EXPECT_EQ(CustomConfigPath(exe), want) << exe;
}

TEST(Config, CustomBranchLoadsTheFileAndToleratesBadOnes) {
  platform::testing::ScopedRegistryHome home;
  const std::string exe = home.dir() + "/agent";
  struct Case {
    const char* content;  // nullptr: no file
    bool fails;
    const char* download;
  };
  const Case cases[] = {
      {R"({"download-url": "https://127.0.0.1:8443/distr"})", false, "https://127.0.0.1:8443/distr"},
      {R"({"download-url": "https://127.0.0.1:8443/distr")", true, ""},  // malformed
      {nullptr, true, ""},
  };
  for (const Case& c : cases) {
    fs::remove(exe + ".json");
    if (c.content) std::ofstream(exe + ".json") << c.content;
    Config config;
    Error err = LoadConfigForBranch(config, "custom", Result<std::string>(exe));
    EXPECT_EQ(static_cast<bool>(err), c.fails) << (c.content ? c.content : "(no file)");
    EXPECT_EQ(config.GetDownloadUrl(), c.download);
    EXPECT_EQ(config.GetEndpoint("auth-api"), "");  // nothing else is filled in
    EXPECT_EQ(config.GetUrl("play"), "");
  }
  Config none;
  EXPECT_TRUE(LoadConfigForBranch(none, "custom", Result<std::string>(Error("no path"))));
  EXPECT_EQ(none.GetDownloadUrl(), "");
}

// The process-wide objects: the configuration follows the branch stored at
// its first use and keeps it for the rest of the run.
TEST(Config, ProcessConfigurationKeepsTheBranchOfItsFirstUse) {
  platform::testing::ScopedRegistryHome home;
  auto [exe, err] = ExecutablePath();
  ASSERT_FALSE(err);
  platform::SettingStorage ap(kApKeyPath);
  ASSERT_FALSE(ap.SetStringValue("branch", "custom"));
  // A stored games folder keeps the loader away from the real file-system root.
  ASSERT_FALSE(ap.SetStringValue("cfgGamesDir", home.dir()));
  const std::string custom = CustomConfigPath(exe);
  std::ofstream(custom) << R"({"download-url": "https://127.0.0.1:9/distr"})";

  EXPECT_EQ(GetSettings().GetBranch(), "custom");
  EXPECT_EQ(GetConfig().GetDownloadUrl(), "https://127.0.0.1:9/distr");
  GetSettings().SetBranch("pr");
  EXPECT_EQ(GetSettings().GetBranch(), "pr");
  EXPECT_EQ(&GetConfig(), &GetConfig());
  EXPECT_EQ(GetConfig().GetDownloadUrl(), "https://127.0.0.1:9/distr");
  fs::remove(custom);
}

}  // namespace
}  // namespace nubrix::settings
