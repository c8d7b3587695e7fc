#include "ws/connector.h"

#include <gtest/gtest.h>

#include "auth/records.h"
#include "link_harness.h"

namespace nubrix::ws {
namespace {

using namespace testing;

class ConnectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { svc_ = new Service(); }
  static void TearDownTestSuite() {
    delete svc_;
    svc_ = nullptr;
  }
  void SetUp() override { svc_->Admin("POST", "/reset"); }

  std::unique_ptr<Connector> Make(Probe& probe, std::chrono::milliseconds ping_wait = 60s) {
    ConnectorOptions o;
    o.dialer = dialer_.get();
    o.clock = clock_;
    o.ping_wait = ping_wait;
    return std::make_unique<Connector>(probe.ctx(), wg_, probe.bus().NewClient("connector"), o);
  }

  // connector/start until the address request, then the address.
  void Connect(Probe& probe, const std::string& url, int64_t want_attempts) {
    auto n = probe.NextData<int64_t>("connector/request-ws-url");
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, want_attempts);
    probe.Publish("connector/ws-url", auth::WsUrl{url, 0});
  }

  static Service* svc_;
  std::unique_ptr<net::WebsocketDialer> dialer_ = LoopbackWsDialer();
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  WaitGroup wg_;
};
Service* ConnectorTest::svc_ = nullptr;

const std::vector<std::string> kTopics = {"connector/state", "connector/received", "connector/request-ws-url"};

TEST_F(ConnectorTest, CarriesFramesBothWaysAndReconnectsAfterTheBackOff) {
  Probe probe(kTopics);
  auto connector = Make(probe);
  probe.Publish("connector/start");
  Connect(probe, svc_->WsUrl(), 1);  // the very first start asks at once
  EXPECT_EQ(probe.NextData<bool>("connector/state"), true);

  svc_->Admin("POST", "/ws/push", R"({"path":"/ws","base64":"AAEC"})");  // binary: ignored
  svc_->Admin("POST", "/ws/push", R"({"path":"/ws","text":"{\"hello\":1}"})");
  EXPECT_EQ(probe.NextData<std::string>("connector/received"), "{\"hello\":1}");

  probe.Publish("connector/send", std::string("reply-1"));
  EXPECT_TRUE(svc_->Eventually([&] { return svc_->Received("text") == std::vector<std::string>{"reply-1"}; }));

  // A start while connected does nothing.
  probe.Publish("connector/start");
  EXPECT_TRUE(probe.Quiet("connector/request-ws-url"));

  // The server goes away: the link is reported down; the manager's next
  // start waits the back-off, then asks again.
  svc_->Admin("POST", "/ws/close", R"({"path":"/ws"})");
  EXPECT_EQ(probe.NextData<bool>("connector/state"), false);
  probe.Publish("connector/send", std::string("lost"));  // no link: dropped
  probe.Publish("connector/start");
  ASSERT_TRUE(clock_->WaitForSleepers(1));
  EXPECT_TRUE(probe.Quiet("connector/request-ws-url"));
  clock_->Advance(65s);
  Connect(probe, svc_->WsUrl(), 1);
  EXPECT_EQ(probe.NextData<bool>("connector/state"), true);
  EXPECT_TRUE(svc_->Eventually([&] { return svc_->SessionCount() == 1; }));
  svc_->Admin("POST", "/ws/push", R"({"path":"/ws","text":"again"})");
  EXPECT_EQ(probe.NextData<std::string>("connector/received"), "again");
  EXPECT_EQ(svc_->Received("text"), std::vector<std::string>{"reply-1"});

  // Shutdown says goodbye with status 1000.
  probe.Stop();
  connector.reset();
  EXPECT_TRUE(svc_->Eventually([&] { return !svc_->Received("close").empty(); }));
  EXPECT_TRUE(svc_->Eventually([&] { return svc_->Received("close").size() == 2; }));
  EXPECT_EQ(svc_->Received("close").back(), "1000");
}

TEST_F(ConnectorTest, FailedDialsRaiseTheAttemptNumber) {
  Probe probe(kTopics);
  auto connector = Make(probe);
  probe.Publish("connector/start");
  const std::string closed_port = "wss://127.0.0.1:1/ws";
  Connect(probe, closed_port, 1);
  for (int64_t attempt = 2; attempt <= 4; ++attempt) {
    EXPECT_EQ(probe.NextData<bool>("connector/state"), false);
    probe.Publish("connector/start");
    ASSERT_TRUE(clock_->WaitForSleepers(1));
    // Three failures put the wait into the middle phase (60 to 119 s).
    if (attempt == 4) {
      clock_->Advance(59s);
      EXPECT_TRUE(probe.Quiet("connector/request-ws-url"));
      clock_->Advance(60s);
    } else {
      clock_->Advance(64s);
    }
    Connect(probe, attempt == 4 ? svc_->WsUrl() : closed_port, attempt);
  }
  EXPECT_EQ(probe.NextData<bool>("connector/state"), true);
}

// The server must ping within the watch time; each ping restarts it.
TEST_F(ConnectorTest, PingWatchClosesASilentLink) {
  Probe probe(kTopics);
  auto connector = Make(probe, 400ms);
  svc_->Admin("POST", "/ws/ping", R"({"path":"/ws","interval_ms":100})");
  probe.Publish("connector/start");
  Connect(probe, svc_->WsUrl(), 1);
  EXPECT_EQ(probe.NextData<bool>("connector/state"), true);
  // Pinged well within the watch time: the link stays for many of them.
  EXPECT_TRUE(probe.Quiet("connector/state", 1500ms));
  svc_->Admin("POST", "/ws/ping", R"({"path":"/ws","interval_ms":0})");
  EXPECT_EQ(probe.NextData<bool>("connector/state"), false);
  EXPECT_TRUE(svc_->Eventually([&] { return svc_->SessionCount() == 0; }));
}

// Frames far beyond any real command still arrive, and the link stays.
TEST_F(ConnectorTest, LargeFrameArrivesAndTheLinkStays) {
  Probe probe(kTopics);
  auto connector = Make(probe);
  probe.Publish("connector/start");
  Connect(probe, svc_->WsUrl(), 1);
  EXPECT_EQ(probe.NextData<bool>("connector/state"), true);
  std::string big = "\"" + std::string(16 << 20, 'x') + "\"";
  Json pushed = svc_->Admin("POST", "/ws/push", Json{{"path", "/ws"}, {"text", big}}.dump());
  EXPECT_EQ(pushed["delivered"], 1);
  auto got = probe.NextData<std::string>("connector/received", 30s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), big.size());
  svc_->Admin("POST", "/ws/push", R"({"path":"/ws","text":"small"})");
  EXPECT_EQ(probe.NextData<std::string>("connector/received"), "small");
  EXPECT_TRUE(probe.Quiet("connector/state"));
}

}  // namespace
}  // namespace nubrix::ws
