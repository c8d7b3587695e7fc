#include "ws/connector.h"

#include <gtest/gtest.h>

#include "auth/records.h"
#include "link_harness.h"

namespace nubrix::ws {
namespace {

using namespace testing;
namespace t = topics::connector;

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
    auto n = probe.Next(t::kRequestWsUrl);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, want_attempts);
    probe.Publish(t::kWsUrl, auth::WsUrl{url, 0});
  }

  static Service* svc_;
  std::unique_ptr<net::WebsocketDialer> dialer_ = LoopbackWsDialer();
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  WaitGroup wg_;
};
Service* ConnectorTest::svc_ = nullptr;

// A probe watching everything the connector publishes.
Probe ConnectorProbe() { return Probe(t::kState, t::kReceived, t::kRequestWsUrl); }

TEST_F(ConnectorTest, CarriesFramesBothWaysAndReconnectsAfterTheBackOff) {
  Probe probe = ConnectorProbe();
  auto connector = Make(probe);
  probe.Publish(t::kStart);
  Connect(probe, svc_->WsUrl(), 1);  // the very first start asks at once
  EXPECT_EQ(probe.Next(t::kState), true);

  svc_->Admin("POST", "/ws/push", R"({"path":"/ws","base64":"AAEC"})");  // binary: ignored
  svc_->Admin("POST", "/ws/push", R"({"path":"/ws","text":"{\"hello\":1}"})");
  EXPECT_EQ(probe.Next(t::kReceived), "{\"hello\":1}");

  probe.Publish(t::kSend, std::string("reply-1"));
  EXPECT_TRUE(svc_->Eventually([&] { return svc_->Received("text") == std::vector<std::string>{"reply-1"}; }));

  // A start while connected does nothing.
  probe.Publish(t::kStart);
  EXPECT_TRUE(probe.Quiet(t::kRequestWsUrl));

  // The server goes away: the link is reported down; the manager's next
  // start waits the back-off, then asks again.
  svc_->Admin("POST", "/ws/close", R"({"path":"/ws"})");
  EXPECT_EQ(probe.Next(t::kState), false);
  probe.Publish(t::kSend, std::string("lost"));  // no link: dropped
  probe.Publish(t::kStart);
  ASSERT_TRUE(clock_->WaitForSleepers(1));
  EXPECT_TRUE(probe.Quiet(t::kRequestWsUrl));
  clock_->Advance(65s);
  Connect(probe, svc_->WsUrl(), 1);
  EXPECT_EQ(probe.Next(t::kState), true);
  EXPECT_TRUE(svc_->Eventually([&] { return svc_->SessionCount() == 1; }));
  svc_->Admin("POST", "/ws/push", R"({"path":"/ws","text":"again"})");
  EXPECT_EQ(probe.Next(t::kReceived), "again");
  EXPECT_EQ(svc_->Received("text"), std::vector<std::string>{"reply-1"});

  // Shutdown says goodbye with status 1000.
  probe.Stop();
  connector.reset();
  EXPECT_TRUE(svc_->Eventually([&] { return !svc_->Received("close").empty(); }));
  EXPECT_TRUE(svc_->Eventually([&] { return svc_->Received("close").size() == 2; }));
  EXPECT_EQ(svc_->Received("close").back(), "1000");
}

// Components send in bursts (a state report and an error message from one
// case of the manager loop); frames that arrive while the connector is still
// writing wait their turn instead of being lost.
TEST_F(ConnectorTest, BurstOfFramesArrivesWholeAndInOrder) {
  Probe probe = ConnectorProbe();
  auto connector = Make(probe);
  probe.Publish(t::kStart);
  Connect(probe, svc_->WsUrl(), 1);
  EXPECT_EQ(probe.Next(t::kState), true);
  std::vector<std::string> sent;
  for (int i = 0; i < 50; ++i) {
    sent.push_back("frame-" + std::to_string(i));
    probe.Publish(t::kSend, sent.back());
  }
  EXPECT_TRUE(svc_->Eventually([&] { return svc_->Received("text").size() >= sent.size(); }));
  EXPECT_EQ(svc_->Received("text"), sent);
}

TEST_F(ConnectorTest, FailedDialsRaiseTheAttemptNumber) {
  Probe probe = ConnectorProbe();
  auto connector = Make(probe);
  probe.Publish(t::kStart);
  const std::string closed_port = "wss://127.0.0.1:1/ws";
  Connect(probe, closed_port, 1);
  for (int64_t attempt = 2; attempt <= 4; ++attempt) {
    EXPECT_EQ(probe.Next(t::kState), false);
    probe.Publish(t::kStart);
    ASSERT_TRUE(clock_->WaitForSleepers(1));
    // Three failures put the wait into the middle phase (60 to 119 s).
    if (attempt == 4) {
      clock_->Advance(59s);
      EXPECT_TRUE(probe.Quiet(t::kRequestWsUrl));
      clock_->Advance(60s);
    } else {
      clock_->Advance(64s);
    }
    Connect(probe, attempt == 4 ? svc_->WsUrl() : closed_port, attempt);
  }
  EXPECT_EQ(probe.Next(t::kState), true);
}

// The server must ping within the watch time of the connector's clock (the
// link reader's own tests show each ping restarting it): a silent link
// stays up to the last moment and is closed at it.
TEST_F(ConnectorTest, PingWatchClosesASilentLink) {
  Probe probe = ConnectorProbe();
  auto connector = Make(probe, 400ms);
  svc_->Admin("POST", "/ws/ping", R"({"path":"/ws","interval_ms":0})");
  probe.Publish(t::kStart);
  Connect(probe, svc_->WsUrl(), 1);
  EXPECT_EQ(probe.Next(t::kState), true);
  ASSERT_TRUE(clock_->WaitForSleepers(1));  // the ping watch
  clock_->Advance(399ms);
  EXPECT_TRUE(probe.Quiet(t::kState));
  EXPECT_EQ(svc_->SessionCount(), 1);
  clock_->Advance(1ms);
  EXPECT_EQ(probe.Next(t::kState), false);
  EXPECT_TRUE(svc_->Eventually([&] { return svc_->SessionCount() == 0; }));
}

// Frames far beyond any real command still arrive, and the link stays.
TEST_F(ConnectorTest, LargeFrameArrivesAndTheLinkStays) {
  Probe probe = ConnectorProbe();
  auto connector = Make(probe);
  probe.Publish(t::kStart);
  Connect(probe, svc_->WsUrl(), 1);
  EXPECT_EQ(probe.Next(t::kState), true);
  std::string big = "\"" + std::string(16 << 20, 'x') + "\"";
  Json pushed = svc_->Admin("POST", "/ws/push", Json{{"path", "/ws"}, {"text", big}}.dump());
  EXPECT_EQ(pushed["delivered"], 1);
  auto got = probe.Next(t::kReceived, 30s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), big.size());
  svc_->Admin("POST", "/ws/push", R"({"path":"/ws","text":"small"})");
  EXPECT_EQ(probe.Next(t::kReceived), "small");
  EXPECT_TRUE(probe.Quiet(t::kState));
}

}  // namespace
}  // namespace nubrix::ws
