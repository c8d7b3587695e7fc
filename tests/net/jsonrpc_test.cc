#include "net/jsonrpc.h"

#include <gtest/gtest.h>

#include "net/http_client.h"
#include "net/progressive_delay.h"
#include "net_test_util.h"
#include "test_pki.h"
#include "test_server.h"

namespace nubrix::tools {
namespace {

using net::testing::Reply;
using net::testing::TestConn;
using net::testing::TestPki;
using net::testing::TestRequest;
using net::testing::TestServer;

class JsonRpcTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    net::testing::TrustTestCa();
    net::HttpClientOptions opts;
    opts.dial = net::testing::LoopbackDial();
    opts.env = net::testing::FixedEnv({});
    net::InitHttpClient(std::move(opts));
  }
};

TEST_F(JsonRpcTest, SendsTheEnvelopeAndReadsEveryAnswerShape) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want_result;
    std::string want_error;  // "" for success
    bool rpc_error;          // the error is a JsonRpcError
    int32_t code;
  } cases[] = {
      {"status 500 with an error object", 500,
       R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"wrong_token","data":{"x":1}},"id":1})", "", "wrong_token",
       true, -32000},
      {"HTML page", 502, "<html><body>Bad gateway</body></html>", "", "invalid character", false, 0},
      {"result and error", 200, R"({"result":{"a":1},"error":{"code":1,"message":"failed"},"id":1})", "", "failed",
       true, 1},
      {"null error with result, other id", 200, R"({"jsonrpc":"2.0","result":{"token":"t","n":[1,2]},"error":null,"id":7})",
       R"({"token":"t","n":[1,2]})", "", false, 0},
      {"neither result nor error", 200, R"({"jsonrpc":"2.0","id":1})", "", "", false, 0},
      {"scalar result", 200, R"({"result":"ws://x"})", R"("ws://x")", "", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server([&](const TestRequest&, TestConn& conn) { conn.Write(Reply(c.status, c.body)); },
                      TestServer::Tls{TestPki::Get().server_pem, TestPki::Get().server_key});
    auto [result, err] = CallJsonRpc(server.Url("/api"), "auth", nlohmann::json{{"uuid", "u-1"}, {"attempts", 2}});
    TestRequest sent = server.LastRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.body, R"({"jsonrpc":"2.0","method":"auth","params":{"attempts":2,"uuid":"u-1"},"id":1})");
    EXPECT_EQ(sent.Header("content-type"), "");
    if (c.want_error.empty()) {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(result, c.want_result);
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(err.Is<JsonRpcError>(), c.rpc_error) << err.Text();
    if (c.rpc_error) {
      EXPECT_EQ(err.Text(), c.want_error);
      EXPECT_EQ(err.As<JsonRpcError>()->code, c.code);
      EXPECT_EQ(err.As<JsonRpcError>()->Error(), c.want_error);
    } else {
      EXPECT_NE(err.Text().find(c.want_error), std::string::npos) << err.Text();
    }
  }
}

TEST_F(JsonRpcTest, TransportFailureIsNotAServiceError) {
  auto [result, err] = CallJsonRpc("https://127.0.0.1:1/api", "auth", nlohmann::json::object());
  ASSERT_TRUE(err);
  EXPECT_FALSE(err.Is<JsonRpcError>());
  EXPECT_NE(err.Text().find("connect"), std::string::npos) << err.Text();
}

TEST(ProgressiveDelayTest, PhasesAndJitter) {
  FakeClock clock;
  struct Case {
    int fails;
    int64_t millis_mod_60;
    int64_t want_seconds;
  } cases[] = {
      {0, 0, 5},   {2, 59, 64},  {3, 0, 60},   {3, 59, 119}, {9, 30, 90},
      {10, 0, 300}, {10, 59, 359}, {25, 17, 317},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fails << " failures, jitter " << c.millis_mod_60);
    // A time whose milliseconds since the epoch leave the wanted remainder.
    clock.Set(Clock::TimePoint(std::chrono::milliseconds(1700000000000LL / 60 * 60 + c.millis_mod_60)));
    ProgressiveDelay delay(clock);
    for (int i = 0; i < c.fails; ++i) delay.Fail();
    EXPECT_EQ(delay.GetPreferredTimeout().count(), c.want_seconds);
    EXPECT_EQ(delay.GetPreferredTimeout().count(), c.want_seconds);  // reading changes nothing
    delay.Success();
    EXPECT_EQ(delay.GetPreferredTimeout().count(), 5 + c.millis_mod_60);
  }
}

}  // namespace
}  // namespace nubrix::tools
