#include "devservice/korvex_api.h"

#include <gtest/gtest.h>

#include "devservice/options.h"
#include "devservice/service.h"

namespace nubrix::devservice {
namespace {

using Json = nlohmann::ordered_json;

// The advertising API through the service's routes, as the agent calls it,
// and steered through the admin API as tests do.
class KorvexApiTest : public ::testing::Test {
 protected:
  Response Rpc(const std::string& body) {
    Request r;
    r.method = "POST";
    r.path = kKorvexPath;
    r.target = kKorvexPath;
    r.body = body;
    return svc_.Handle(r, {});
  }
  Json Call(const std::string& method, const Json& params) {
    Json req = {{"jsonrpc", "2.0"}, {"method", method}, {"params", params}, {"id", 1}};
    return Json::parse(Rpc(req.dump()).body);
  }
  Json Admin(const std::string& method, const std::string& body = "") {
    Request r;
    r.method = method;
    r.path = "/korvex";
    r.body = body;
    return Json::parse(svc_.HandleAdmin(r, {}).body);
  }

  Options opts_;
  Service svc_{opts_};
};

TEST_F(KorvexApiTest, FilterIsKeptPerSerialAndCallsAreRecorded) {
  const Json all_false = {{"disable-advertisement", false}, {"disable-special-offers", false},
                          {"disable-notifications", false}};
  EXPECT_EQ(Call("getSettings", {{"sn", "A"}})["result"], Json({{"filter", all_false}}));

  const Json f = {{"disable-advertisement", true}, {"disable-special-offers", false}, {"disable-notifications", true}};
  EXPECT_EQ(Call("setSettings", {{"sn", "A"}, {"filter", f}})["result"], true);
  EXPECT_EQ(Call("getSettings", {{"sn", "A"}})["result"]["filter"], f);
  EXPECT_EQ(Call("getSettings", {{"sn", "B"}})["result"]["filter"], all_false);

  for (const char* m : {"ping", "view", "GameDownloaded"}) EXPECT_EQ(Call(m, {{"id", "v"}})["result"], true) << m;

  // Malformed calls get error objects, never a result.
  const std::pair<const char*, Json> bad[] = {
      {"getSettings", Json::object()},
      {"setSettings", {{"sn", "A"}}},
      {"setSettings", {{"sn", "A"}, {"filter", "yes"}}},
      {"nope", Json::object()},
  };
  for (const auto& [m, params] : bad) {
    Json reply = Call(m, params);
    EXPECT_FALSE(reply.contains("result")) << m;
    EXPECT_TRUE(reply["error"]["message"].is_string()) << m;
  }
  EXPECT_EQ(Call("getSettings", {{"sn", "A"}})["result"]["filter"], f);  // untouched by the bad ones

  Json snap = Admin("GET");
  ASSERT_GE(snap["calls"].size(), 8u);
  EXPECT_EQ(snap["calls"][0], Json({{"method", "getSettings"}, {"params", {{"sn", "A"}}}}));
  EXPECT_EQ(snap["filters"]["A"], f);
}

TEST_F(KorvexApiTest, AdminSetsFiltersScriptsWinAndResetForgets) {
  EXPECT_EQ(Admin("POST", R"({"filters":{"S":{"disable-notifications":true}}})")["ok"], true);
  EXPECT_EQ(Call("getSettings", {{"sn", "S"}})["result"]["filter"], Json({{"disable-notifications", true}}));
  EXPECT_EQ(Admin("POST", R"({"filter":1})")["ok"], false);
  EXPECT_EQ(Admin("PUT")["ok"], false);

  // A script for the method answers instead, e.g. a service failure.
  auto [s, err] = RpcScriptFromJson(Json::parse(R"({"method":"setSettings","error":{"code":5,"message":"busy"}})"));
  ASSERT_FALSE(err);
  svc_.rpc().Add(s, false);
  EXPECT_EQ(Call("setSettings", {{"sn", "S"}, {"filter", Json::object()}})["error"]["message"], "busy");

  EXPECT_EQ(Rpc("not json").body.find("\"result\""), std::string::npos);
  EXPECT_EQ(Admin("DELETE")["ok"], true);
  EXPECT_EQ(Admin("GET"), Json({{"ok", true}, {"calls", Json::array()}, {"filters", Json::object()}}));
}

}  // namespace
}  // namespace nubrix::devservice
