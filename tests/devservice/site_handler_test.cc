/*
 * Calls the service's request handlers directly, without a socket, over a small distribution
 * folder. The fixture writes the files, maps /distr/ to the folder and builds the service from
 * these options; Get then turns a method and an address into a request and returns the response.
 * The tests follow the page, the game list, the command filter, the reply poll and the account
 * link, which is checked against the auth side of the same service.
 */
#include "devservice/site_handler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "devservice/options.h"
#include "devservice/service.h"

namespace nubrix::devservice {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

class SitePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart; the removal below
    // clears what an earlier run under the same id may have left.
    distr_ = fs::path(::testing::TempDir()) / ("site-" + std::to_string(::getpid()));
    fs::remove_all(distr_);
    // Five files, but the listing test expects two games, 42 and 7: the patch manifest, the text
    // that is not JSON and the folder without a numeric name must add nothing.
    Write("42/custom/linux-amd64.json", R"({"pid":42,"titles":{"de_DE":"Spiel","en_US":"Demo Game"}})");
    Write("42/demo1/linux-amd64-patch.json", R"({"titles":{"en_US":"not a descriptor"}})");
    Write("7/pr/windows-386.json", R"({"pid":7,"titles":{"ru_RU":"Игра"}})");
    Write("9/pr/linux-amd64.json", "not json");
    Write("notapid/pr/linux-amd64.json", R"({"titles":{"en_US":"x"}})");
    opts_.statics = {{"/distr/", distr_.string()}};
    opts_.ws_paths = {"/ws"};
    svc_ = std::make_unique<Service>(opts_);
  }
  void TearDown() override { fs::remove_all(distr_); }

  void Write(const std::string& rel, const std::string& text) {
    fs::create_directories((distr_ / rel).parent_path());
    std::ofstream(distr_ / rel) << text;
  }
  // `admin` picks the handler, and `from_page` adds the header without which a posted command gets
  // 403.
  Response Get(const std::string& method, const std::string& path, const std::string& body = "", bool admin = false,
                bool from_page = true) {
    Request r;
    if (from_page) r.headers.push_back({"X-Nubrix-Page", "1"});
    r.method = method;
    r.target = path;
    // "/site/replies?after=0" gives the path "/site/replies" and the query "after=0". Without a
    // '?', find returns npos and substr keeps the whole address.
    r.path = path.substr(0, path.find('?'));
    if (path.find('?') != std::string::npos) r.query = path.substr(path.find('?') + 1);
    r.body = body;
    return admin ? svc_->HandleAdmin(r, {}) : svc_->Handle(r, {});
  }

  fs::path distr_;
  Options opts_;
  std::unique_ptr<Service> svc_;
};

TEST_F(SitePageTest, ServesThePageAtTheRootAndThePlayAddressOnBothSides) {
  for (bool admin : {false, true}) {
    for (const char* path : {"/", "/accesspoint/", "/accesspoint"}) {
      Response r = Get("GET", path, "", admin);
      EXPECT_EQ(r.status, 200) << path;
      EXPECT_NE(r.body.find("Nubrix — my games"), std::string::npos) << path;
    }
  }
  // The root's mount does not swallow the service's other paths.
  EXPECT_EQ(Get("GET", "/nothing-here").status, 404);
  EXPECT_EQ(Get("GET", "/health", "", true).status, 200);
}

TEST_F(SitePageTest, ListsTheDescriptorsOfTheDistributionFolder) {
  Json games = Json::parse(Get("GET", "/site/games").body)["games"];
  ASSERT_EQ(games.size(), 2u) << games.dump();
  // Games come in numeric order: 7 was written after 42 and would also sort after it as text.
  EXPECT_EQ(games[0]["pid"], 7);
  // Game 7 has no en_US title, so its only one is used; game 42 shows en_US although de_DE stands
  // first.
  EXPECT_EQ(games[0]["title"], "Игра");
  EXPECT_EQ(games[1]["pid"], 42);
  EXPECT_EQ(games[1]["title"], "Demo Game");
  EXPECT_EQ(games[1]["branches"], Json::array({"custom/linux-amd64"}));
}

TEST_F(SitePageTest, SendsOnlyTheWebsitesCommandsAndOffersALinkableAccount) {
  struct Case {
    const char* body;
    int status;
  } cases[] = {
      {R"({"action":"pause","id":3,"data":{"pid":42}})", 200},
      {R"({"action":"open_location","data":{"pid":42}})", 200},
      {R"({"action":"self_update"})", 400},
      {R"({"action":"banners","data":{"banners":[]}})", 400},
      {R"({"action":42})", 400},
      {R"({"action":"pause","id":"seven","data":{"pid":42}})", 400},
      {"[]", 400},
      // A protected play needs an identity to protect it with.
      {R"({"action":"play","data":{"pid":42},"encrypt_sid":"1"})", 409},
  };
  for (const auto& c : cases) EXPECT_EQ(Get("POST", "/site/command", c.body).status, c.status) << c.body;
  EXPECT_EQ(Get("GET", "/site/command").status, 405);
  // Another site's page in the player's browser cannot send the header
  // without the service's leave.
  EXPECT_EQ(Get("POST", "/site/command", R"({"action":"remove","data":{"pid":42}})", false, false).status, 403);

  Json replies = Json::parse(Get("GET", "/site/replies?after=0").body);
  // No client has connected to /ws in this test, so there is nobody to answer the commands
  // accepted above.
  EXPECT_EQ(replies["connected"], false);
  EXPECT_EQ(replies["replies"], Json::array());

  Json link = Json::parse(Get("GET", "/site/link").body);
  const std::string uri = link["uri"];
  // The number in the prefix is the uid that the link check below passes.
  ASSERT_EQ(uri.rfind("nubrix:link:1001:", 0), 0u) << uri;
  EXPECT_EQ(uri.size(), std::string("nubrix:link:1001:").size() + 64);
  std::string word;
  // This call supplies the uuid and the access_token for the check; `word` is printed if the check
  // does not ask to confirm.
  Json id = svc_->auth().Call("auth", {{"uuid", ""}}, "h", &word);
  Json check = svc_->auth().Call(
      "check_link_account", {{"uid", 1001}, {"uuid", id["uuid"]}, {"access_token", id["access_token"]}}, "h", &word);
  EXPECT_EQ(check["action"], "confirm") << word;
  EXPECT_EQ(check["user_name"], "Player One");
}

}  // namespace
}  // namespace nubrix::devservice
