#include <gtest/gtest.h>

#include "auth/identity_token.h"
#include "auth_harness.h"
#include "log/log.h"

namespace nubrix::auth {
namespace {

using namespace testing;
namespace t = topics::authenticator;

std::vector<std::string> Keys(const nlohmann::ordered_json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

State NextState(AuthHarness& h) {
  auto ev = h.Next(t::kState);
  EXPECT_TRUE(ev.has_value());
  if (!ev) return {};
  return *ev;
}

void StoreIdentity(FakeClock& clock, int64_t expire_ms) {
  IdentityToken t(platform::SettingStorage(platform::kAgentRegistryKey), clock);
  t.SetUuid(ParseUuid(kUuidA).value);
  t.SetAccessToken("old-access");
  t.SetRefreshToken("old-refresh");
  t.SetExpire(expire_ms);
  ASSERT_FALSE(t.Store());
}

TEST(Authenticator, FirstStartAsksForAFreshIdentityAndKeepsIt) {
  AuthHarness h;
  h.api.Script("auth", {AuthAnswer(kUuidA, "access-1", "refresh-1", 7 * 86400)});
  h.Start();
  Call c = h.api.WaitCall(1);
  EXPECT_EQ(c.url, kMainUrl);
  EXPECT_EQ(c.method, "auth");
  EXPECT_EQ(Keys(c.params), (std::vector<std::string>{"uuid", "access_token", "sn", "computer_name", "user_name",
                                                      "info", "first"}));
  EXPECT_EQ(c.params["uuid"], "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(c.params["access_token"], "");
  EXPECT_EQ(c.params["first"], true);
  EXPECT_EQ(c.params["sn"], "SN1");
  EXPECT_EQ(c.params["info"]["branch"], "pr");

  State s = NextState(h);
  EXPECT_TRUE(s.Authorized);
  EXPECT_EQ(UuidToString(s.Uuid), kUuidA);
  ASSERT_TRUE(s.Decoder);
  EXPECT_EQ(s.Decoder->key(), NewDecoder("access-1")->key());

  IdentityToken stored(platform::SettingStorage(platform::kAgentRegistryKey), *h.clock_);
  stored.Load();
  EXPECT_EQ(UuidToString(stored.GetUuid()), kUuidA);
  EXPECT_EQ(stored.GetAccessToken(), "access-1");
  EXPECT_EQ(stored.GetRefreshToken(), "refresh-1");
  EXPECT_EQ(stored.GetExpire(), (h.clock_->UnixSeconds() + 7 * 86400) * 1000);
}

// What a start does with the identity it finds in the registry.
TEST(Authenticator, StartRefreshesOnlyATokenThatLapsesWithinADay) {
  struct Case {
    const char* name;
    int64_t expire_offset_s;  // from now; 0 stores expire 0
    std::vector<std::string> methods;
    std::string auth_uuid;
  } cases[] = {
      {"12 hours left", 12 * 3600, {"refresh_access_token", "auth"}, kUuidA},
      {"25 hours left", 25 * 3600, {"auth"}, kUuidA},
      {"expiry 0", 0, {"auth"}, kUuidA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AuthHarness h;
    StoreIdentity(*h.clock_, c.expire_offset_s ? (h.clock_->UnixSeconds() + c.expire_offset_s) * 1000 : 0);
    h.api.Script("refresh_access_token", {std::string(R"({"access_token":"access-2","refresh_token":"refresh-2","expire":600})")});
    h.api.Script("auth", {std::string("{}")});
    h.Start();
    for (size_t i = 0; i < c.methods.size(); ++i) EXPECT_EQ(h.api.WaitCall(i + 1).method, c.methods[i]);
    Call last = h.api.WaitCall(c.methods.size());
    EXPECT_EQ(last.params["uuid"], c.auth_uuid);
    if (c.methods.size() == 2) {
      Call refresh = h.api.WaitCall(1);
      EXPECT_EQ(Keys(refresh.params), (std::vector<std::string>{"uuid", "refresh_token", "sn", "computer_name",
                                                                "user_name", "info"}));
      EXPECT_EQ(refresh.params["refresh_token"], "old-refresh");
      EXPECT_EQ(last.params["access_token"], "access-2");
    } else {
      EXPECT_EQ(last.params["access_token"], "old-access");
    }
    // "{}" keeps the identity and still authorises.
    State s = NextState(h);
    EXPECT_TRUE(s.Authorized);
    EXPECT_EQ(UuidToString(s.Uuid), kUuidA);
  }
}

// Every failed call that the service did not answer moves the next call to
// the other address; the waits grow with the failures.
TEST(Authenticator, TransportFailuresAlternateAddressesAndBackOff) {
  AuthHarness h;
  h.api.Script("auth", {TransportError(), Error("invalid character in JSON-RPC response: \"<html>\""), TransportError(),
                        AuthAnswer(kUuidA, "a", "r", 3600)});
  h.Start();
  EXPECT_EQ(h.api.WaitCall(1).url, kMainUrl);
  h.AdvanceRetry(65s);  // first waits: 5 s plus jitter under a minute
  EXPECT_EQ(h.api.WaitCall(2).url, kFallbackUrl);
  h.AdvanceRetry(65s);
  EXPECT_EQ(h.api.WaitCall(3).url, kMainUrl);
  // Three failures: the middle phase, 60 to 119 seconds.
  h.AdvanceRetry(59s);
  EXPECT_TRUE(h.Quiet(t::kState));
  EXPECT_EQ(h.api.Count(), 3u);
  h.clock_->Advance(60s);
  Call fourth = h.api.WaitCall(4);
  EXPECT_EQ(fourth.url, kFallbackUrl);
  EXPECT_EQ(fourth.params["first"], true);  // nothing succeeded yet
  EXPECT_TRUE(NextState(h).Authorized);
  EXPECT_EQ(h.Metrics(), (std::vector<std::string>{"auth-acquire-fail", "auth-acquire-fail", "auth-acquire-fail"}));
}

// A service error object is an answer: it does not switch the address.
TEST(Authenticator, ServiceErrorWordsOfAuth) {
  struct Case {
    const char* word;
    bool disabled, quit;
    std::string next_method;  // "" for no further call
  } cases[] = {
      {"failed", true, false, ""},
      {"fatal", true, true, ""},
      {"expired_token", false, false, "refresh_access_token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    AuthHarness h;
    StoreIdentity(*h.clock_, (h.clock_->UnixSeconds() + 30 * 86400) * 1000);
    h.api.Script("auth", {ServiceError(c.word)});
    h.api.Script("refresh_access_token", {ServiceError("failed")});
    h.Start();
    h.api.WaitCall(1);
    if (c.disabled) {
      EXPECT_TRUE(h.Next(t::kDisabled));
    }
    if (c.quit) {
      EXPECT_TRUE(h.Next(t::kRequestQuit));
    }
    if (!c.quit) {
      EXPECT_TRUE(h.Quiet(t::kRequestQuit));
    }
    if (c.next_method.empty()) {
      EXPECT_TRUE(h.Quiet(t::kState));  // "fatal" from auth publishes no state
      EXPECT_EQ(h.api.Count(), 1u);
    } else {
      Call next = h.api.WaitCall(2);
      EXPECT_EQ(next.method, c.next_method);
      EXPECT_EQ(next.url, kMainUrl);
    }
    EXPECT_TRUE(h.Metrics().empty());
  }
}

// The daily tick refreshes; a "wrong_token" answer forgets the identity and
// asks for a new one with the zero UUID.
TEST(Authenticator, WrongTokenOnRefreshForgetsTheIdentity) {
  AuthHarness h;
  h.api.Script("auth", {AuthAnswer(kUuidA, "a1", "r1", 30 * 86400), AuthAnswer(kUuidA, "a2", "r2", 30 * 86400)});
  h.api.Script("refresh_access_token", {ServiceError("wrong_token")});
  h.Start();
  EXPECT_TRUE(NextState(h).Authorized);
  ASSERT_TRUE(h.clock_->WaitForSleepers(1));
  h.clock_->Advance(24h);
  EXPECT_EQ(h.api.WaitCall(2).method, "refresh_access_token");
  EXPECT_FALSE(NextState(h).Authorized);
  Call again = h.api.WaitCall(3);
  EXPECT_EQ(again.method, "auth");
  EXPECT_EQ(again.params["uuid"], "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(again.params["first"], false);
  IdentityToken stored(platform::SettingStorage(platform::kAgentRegistryKey), *h.clock_);
  EXPECT_TRUE(NextState(h).Authorized);
  stored.Load();
  EXPECT_EQ(stored.GetAccessToken(), "a2");
}

TEST(Authenticator, WsUrlWaitsForAuthorisationThenAsks) {
  AuthHarness h;
  h.api.Script("auth", {AuthAnswer(kUuidA, "a1", "r1", 30 * 86400)});
  h.api.Script("get_ws_url", {std::string(R"({"url":"wss://ws.test/ws"})")});
  h.Start(false);
  // Not authorised yet: the request comes back a second later, same number.
  h.Publish(t::kRequestWsUrl, int64_t{3});
  ASSERT_TRUE(h.Next(t::kRequestWsUrl));  // our own publish
  h.AdvanceRetry(1s);
  auto again = h.Next(t::kRequestWsUrl);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 3);
  EXPECT_EQ(h.api.Count(), 0u);
  ASSERT_TRUE(h.clock_->WaitForSleepers(2));  // circulating again

  h.Publish(t::kStart);
  EXPECT_TRUE(NextState(h).Authorized);
  h.AdvanceRetry(1s);
  auto url = h.Next(t::kWsUrl);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->Url, "wss://ws.test/ws");
  Call c = h.api.WaitCall(2);
  EXPECT_EQ(c.method, "get_ws_url");
  EXPECT_EQ(c.params["attempts"], 3);
  EXPECT_EQ(c.params["access_token"], "a1");
  EXPECT_EQ(Keys(c.params).back(), "attempts");
}

TEST(Authenticator, WsUrlErrorWords) {
  struct Case {
    const char* word;
    bool state_false;
    std::string then;  // the next call's method
    const char* metric;
  } cases[] = {
      {"wrong_token", true, "auth", nullptr},
      {"expired_token", true, "refresh_access_token", nullptr},
      {"something else", false, "", "auth-ws-url-fail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    AuthHarness h;
    h.api.Script("auth", {AuthAnswer(kUuidA, "a1", "r1", 30 * 86400)});
    h.api.Script("refresh_access_token", {std::string(R"({"access_token":"a2","refresh_token":"r2","expire":60})")});
    h.api.Script("get_ws_url", {ServiceError(c.word), std::string(R"({"url":"wss://ws.test/ws"})")});
    h.Start();
    EXPECT_TRUE(NextState(h).Authorized);
    h.Publish(t::kRequestWsUrl, int64_t{1});
    ASSERT_TRUE(h.Next(t::kRequestWsUrl));
    EXPECT_EQ(h.api.WaitCall(2).method, "get_ws_url");
    if (c.state_false) {
      EXPECT_FALSE(NextState(h).Authorized);
    }
    if (!c.then.empty()) {
      EXPECT_EQ(h.api.WaitCall(3).method, c.then);
    }
    // In every case the request is posted again after the ws-url delay.
    h.AdvanceRetry(120s);
    auto again = h.Next(t::kRequestWsUrl);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 1);
    if (c.metric) {
      EXPECT_EQ(h.Metrics(), std::vector<std::string>{c.metric});
    }
  }
}

TEST(Authenticator, Linking) {
  AuthHarness h;
  h.api.Script("auth", {AuthAnswer(kUuidA, "a1", "r1", 30 * 86400)});
  h.Start();
  EXPECT_TRUE(NextState(h).Authorized);
  size_t calls = 1;

  // A check answered "linked" reports the account at once.
  h.api.Script("check_link_account", {std::string(R"({"action":"linked","uid":7,"user_name":"alice"})"),
                                      std::string(R"({"action":"confirm","uid":8,"token":"t-8","user_name":"bob"})"),
                                      std::string(R"({"action":"later","uid":9})")});
  h.Publish(t::kRequestCheckLinkAccount, CheckLinkAccountRequest{7, {}});
  Call check = h.api.WaitCall(++calls);
  EXPECT_EQ(Keys(check.params), (std::vector<std::string>{"uid", "token", "uuid", "access_token", "sn",
                                                          "computer_name", "user_name", "info"}));
  EXPECT_EQ(check.params["token"], std::string(64, '0'));
  EXPECT_EQ(check.params["uid"], 7);
  auto linked = h.Next(t::kLinkedAccount);
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->UserName, "alice");

  // "confirm" asks the user with the service's token; the link call uses it.
  h.Publish(t::kRequestCheckLinkAccount, CheckLinkAccountRequest{8, {}});
  h.api.WaitCall(++calls);
  auto confirm = h.Next(t::kRequestConfirmLinkAccount);
  ASSERT_TRUE(confirm);
  auto req = *confirm;
  EXPECT_EQ(req.Token, "t-8");
  h.api.Script("link_account", {std::string(R"({"action":"linked","uid":8,"user_name":"bob"})")});
  h.Publish(t::kRequestLinkAccount, req);
  Call link = h.api.WaitCall(++calls);
  EXPECT_EQ(link.params["token"], "t-8");
  EXPECT_EQ(link.params["uid"], 8);
  ASSERT_TRUE(h.Next(t::kLinkedAccount));

  // Any other action publishes nothing.
  h.Publish(t::kRequestCheckLinkAccount, CheckLinkAccountRequest{9, {}});
  h.api.WaitCall(++calls);
  EXPECT_TRUE(h.Quiet(t::kLinkedAccount));
  EXPECT_TRUE(h.Quiet(t::kRequestConfirmLinkAccount));

  h.api.Script("get_linked_accounts",
               {std::string(R"({"list":[{"uid":7,"login":"alice","used_ts":1,"link_ts":2}]})"),
                std::string(R"({"list":[]})"), TransportError()});
  for (size_t want : {1u, 0u}) {
    h.Publish(t::kRequestLinkedAccounts);
    auto list = h.Next(t::kLinkedAccounts);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), want);
    ++calls;
  }
  h.Publish(t::kRequestLinkedAccounts);
  EXPECT_TRUE(h.Next(t::kLinkedAccountsFail));
  ++calls;

  h.api.Script("unlink_account", {std::string("null"), TransportError()});
  h.Publish(t::kRequestUnlinkAccount, uint32_t{7});
  auto unlinked = h.Next(t::kUnlinkedAccount);
  ASSERT_TRUE(unlinked);
  EXPECT_EQ(*unlinked, 7u);
  h.Publish(t::kRequestUnlinkAccount, uint32_t{7});
  auto failed = h.Next(t::kUnlinkAccountFail);
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, 7u);
  // The linking failures were transport failures: the address moved.
  EXPECT_EQ(h.api.WaitCall(calls + 2).url, kFallbackUrl);
}

// Answers from the network cannot overflow the expiry or crash decoding.
// One operation at a time, but none is missed: reconnect requests that come
// while a linking call blocks wait for it, and the newest one is served; a
// stop ends the blocked call and the loop.
TEST(Authenticator, ABlockedCallMissesNoReconnectAndNoStop) {
  AuthHarness h;
  h.api.Script("auth", {AuthAnswer(kUuidA, "a1", "r1", 30 * 86400)});
  h.api.Script("get_ws_url", {std::string(R"({"url":"wss://ws.test/ws"})")});
  h.api.Script("check_link_account", {std::string(R"({"action":"later","uid":9})")});
  h.Start();
  EXPECT_TRUE(NextState(h).Authorized);
  h.api.Hold("check_link_account");
  h.Publish(t::kRequestCheckLinkAccount, CheckLinkAccountRequest{9, {}});
  EXPECT_EQ(h.api.WaitCall(2).method, "check_link_account");
  for (int64_t attempts = 1; attempts <= 3; ++attempts) h.Publish(t::kRequestWsUrl, attempts);
  // A marker the authenticator does not read: once it is back, the bus has
  // delivered every request before it to every receiver.
  h.Publish(t::kLinkedAccount, LinkedAccountNotify{});
  ASSERT_TRUE(h.Next(t::kLinkedAccount));
  h.api.Release();
  ASSERT_TRUE(h.Next(t::kWsUrl));
  Call c = h.api.WaitCall(3);
  EXPECT_EQ(c.method, "get_ws_url");
  EXPECT_EQ(c.params["attempts"], 3) << "the newest request is served";
  EXPECT_TRUE(h.Quiet(t::kWsUrl));
  EXPECT_EQ(h.api.Count(), 3u);

  h.api.Hold("check_link_account");
  h.Publish(t::kRequestCheckLinkAccount, CheckLinkAccountRequest{9, {}});
  h.api.WaitCall(4);
  h.Stop();  // returns only once the blocked call gave way
}

TEST(Authenticator, HostileAnswersFailAsErrors) {
  for (std::string answer : {std::string(R"({"uuid":"zz","access_token":"a","refresh_token":"r","expire":1})"),
                             std::string(R"({"uuid":7})"), std::string(R"([1,2])"),
                             std::string(R"({"expire":"soon"})")}) {
    SCOPED_TRACE(answer);
    AuthHarness h;
    h.api.Script("auth", {Result<std::string>(answer)});
    h.Start();
    h.api.WaitCall(1);
    EXPECT_TRUE(h.Quiet(t::kState));
    // A decoding failure is retried but does not switch the address.
    h.AdvanceRetry(65s);
    EXPECT_EQ(h.api.WaitCall(2).url, kMainUrl);
  }
  AuthHarness h;
  h.api.Script("auth", {AuthAnswer(kUuidA, "a", "r", INT64_MAX)});
  h.Start();
  EXPECT_TRUE(NextState(h).Authorized);
  IdentityToken stored(platform::SettingStorage(platform::kAgentRegistryKey), *h.clock_);
  stored.Load();
  EXPECT_GT(stored.GetExpire(), h.clock_->UnixMillis());
}

}  // namespace
}  // namespace nubrix::auth

namespace nubrix::auth {
namespace {

using namespace testing;

// A service that echoes a token inside an error text must not put it into
// the log.
TEST(Authenticator, TokensNeverReachTheLogInClear) {
  auto lines = std::make_shared<std::vector<std::string>>();
  auto mu = std::make_shared<std::mutex>();
  static bool added = false;
  static std::function<void(std::string_view)> sink;
  sink = [lines, mu](std::string_view line) {
    std::lock_guard lk(*mu);
    lines->emplace_back(line);
  };
  if (!added) {
    log::Process().Add(std::make_shared<log::WriterLogger>([](std::string_view l) { sink(l); }, log::kDebug));
    added = true;
  }
  const std::string access = "access-secret-0123456789";
  const std::string refresh = "refresh-secret-0123456789";
  AuthHarness h;
  h.api.Script("auth", {AuthAnswer(kUuidA, access, refresh, 30 * 86400)});
  h.api.Script("get_ws_url", {ServiceError("unknown token " + access + " / " + refresh)});
  h.Start();
  ASSERT_TRUE(h.Next(t::kState));
  h.Publish(t::kRequestWsUrl, int64_t{1});
  ASSERT_TRUE(h.Next(t::kRequestWsUrl));
  h.api.WaitCall(2);
  h.AdvanceRetry(120s);
  ASSERT_TRUE(h.Next(t::kRequestWsUrl));
  std::lock_guard lk(*mu);
  bool saw_failure = false;
  for (const auto& l : *lines) {
    EXPECT_EQ(l.find(access), std::string::npos) << l;
    EXPECT_EQ(l.find(refresh), std::string::npos) << l;
    if (l.find("Get ws url fail") != std::string::npos) saw_failure = true;
  }
  EXPECT_TRUE(saw_failure);
}

}  // namespace
}  // namespace nubrix::auth
