#include "devservice/auth_api.h"

#include <gtest/gtest.h>

#include "devservice/admin_handler.h"
#include "devservice/options.h"
#include "devservice/service.h"

namespace nubrix::devservice {
namespace {

using Json = nlohmann::ordered_json;

Json Call(AuthState& s, const std::string& method, const Json& params, std::string* word) {
  word->clear();
  return s.Call(method, params, "127.0.0.1:4443", word);
}

TEST(AuthState, IssuesRefreshesAndChecksIdentities) {
  AuthState s;
  std::string word;
  Json first = Call(s, "auth", {{"uuid", "00000000-0000-0000-0000-000000000000"}, {"access_token", ""}}, &word);
  ASSERT_EQ(word, "");
  const std::string uuid = first["uuid"], at = first["access_token"], rt = first["refresh_token"];
  EXPECT_EQ(uuid.size(), 36u);
  EXPECT_EQ(first["expire"], 7 * 86400);

  // A known identity with its token: nothing changes.
  EXPECT_EQ(Call(s, "auth", {{"uuid", uuid}, {"access_token", at}}, &word), Json::object());
  EXPECT_EQ(Call(s, "get_ws_url", {{"uuid", uuid}, {"access_token", at}}, &word)["url"], "wss://127.0.0.1:4443/ws");

  struct Case {
    const char* method;
    Json params;
    const char* word;
  } cases[] = {
      {"get_ws_url", {{"uuid", uuid}, {"access_token", "stale"}}, "wrong_token"},
      {"get_ws_url", {{"uuid", "11111111-2222-4333-8444-555555555555"}, {"access_token", at}}, "wrong_token"},
      {"refresh_access_token", {{"uuid", uuid}, {"refresh_token", "stale"}}, "wrong_token"},
  };
  for (const auto& c : cases) {
    Call(s, c.method, c.params, &word);
    EXPECT_EQ(word, c.word) << c.method;
  }

  Json refreshed = Call(s, "refresh_access_token", {{"uuid", uuid}, {"refresh_token", rt}}, &word);
  ASSERT_EQ(word, "");
  EXPECT_NE(refreshed["access_token"], at);
  Call(s, "get_ws_url", {{"uuid", uuid}, {"access_token", at}}, &word);
  EXPECT_EQ(word, "wrong_token");  // the old token is gone

  // Tokens that lapsed.
  s.SetExpireSeconds(-1);
  Json short_lived = Call(s, "auth", {{"uuid", ""}}, &word);
  Call(s, "get_ws_url", {{"uuid", short_lived["uuid"]}, {"access_token", short_lived["access_token"]}}, &word);
  EXPECT_EQ(word, "expired_token");

  // Any word on demand, for as many calls as asked.
  s.AddForcedError({"auth", "fatal", 2});
  for (int i = 0; i < 2; ++i) {
    Call(s, "auth", {{"uuid", uuid}, {"access_token", refreshed["access_token"]}}, &word);
    EXPECT_EQ(word, "fatal");
  }
  Call(s, "auth", {{"uuid", uuid}, {"access_token", refreshed["access_token"]}}, &word);
  EXPECT_EQ(word, "");
}

TEST(AuthState, LinksAccountsAfterConfirmation) {
  AuthState s;
  std::string word;
  Json id = Call(s, "auth", {{"uuid", ""}}, &word);
  Json base = {{"uuid", id["uuid"]}, {"access_token", id["access_token"]}};
  s.AddAccount({7, "alice", true});
  s.AddAccount({8, "bob", false});
  Json p = base;
  p["uid"] = 7;
  Json check = Call(s, "check_link_account", p, &word);
  EXPECT_EQ(check["action"], "confirm");
  p["token"] = "guess";
  Call(s, "link_account", p, &word);
  EXPECT_EQ(word, "wrong_link_token");
  p["token"] = check["token"];
  EXPECT_EQ(Call(s, "link_account", p, &word)["action"], "linked");
  p["uid"] = 8;
  EXPECT_EQ(Call(s, "check_link_account", p, &word)["action"], "linked");
  EXPECT_EQ(Call(s, "get_linked_accounts", base, &word)["list"].size(), 2u);
  p["uid"] = 7;
  Call(s, "unlink_account", p, &word);
  Json list = Call(s, "get_linked_accounts", base, &word)["list"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["login"], "bob");
}

// Known answer shared with the agent's cipher.
TEST(AuthState, EncryptsSessionIdsLikeTheService) {
  EXPECT_EQ(EncryptSid("k", "1234567890"), "6e50ac32a8c3d58e37f11f19b6fe4325");
}

TEST(AdminApi, RemoteControlWrapsAndProtectsCommands) {
  Options opts;
  opts.ws_paths = {"/ws"};
  Service svc(opts);
  auto admin = [&](const std::string& method, const std::string& path, const std::string& body) {
    Request r;
    r.method = method;
    r.path = path;
    r.body = body;
    return Json::parse(svc.HandleAdmin(r, {}).body);
  };
  // No identity yet: nothing to protect the session id with.
  EXPECT_EQ(admin("POST", "/rc", R"({"action":"play","id":1,"data":{"pid":12},"encrypt_sid":"42"})")["ok"], false);
  std::string word;
  Json id = svc.auth().Call("auth", {{"uuid", ""}}, "h", &word);
  Json out = admin("POST", "/rc", R"({"action":"play","id":7,"data":{"pid":12},"encrypt_sid":"42"})");
  ASSERT_EQ(out["ok"], true);
  EXPECT_EQ(out["frame"]["Action"], "receivedData");
  EXPECT_EQ(out["frame"]["Data"]["action"], "play");
  EXPECT_EQ(out["frame"]["Data"]["id"], 7);
  EXPECT_EQ(out["frame"]["Data"]["data"]["value"]["sid"], EncryptSid(id["access_token"], "42"));
  EXPECT_EQ(admin("POST", "/auth", R"({"fail":{"method":"get_ws_url","message":"failed"}})")["ok"], true);
  EXPECT_EQ(admin("GET", "/auth", "")["identities"].size(), 1u);
  EXPECT_EQ(admin("GET", "/telemetry", "")["messages"], Json::array());
}

}  // namespace
}  // namespace nubrix::devservice
