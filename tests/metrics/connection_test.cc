/*
 * Tests the telemetry link from the URL it dials to the messages it carries both ways. SendError
 * and SendPidAction fill one queue and handleSessionEvent another, and the connector made by Init
 * sends from both to the service. A remote logger uses the first queue too, but posts its lines
 * itself as long as that queue does not exist. The queues belong to the process, so the tests that
 * use them reset them. Waits between connection attempts run on a fake clock that the test moves
 * by hand.
 */
#include "metrics/connection.h"

#include <gtest/gtest.h>

#include "link_harness.h"
#include "metrics/remote_logger.h"
#include "metrics/send/send.h"
#include "metrics/topics.h"

namespace nubrix::metrics {
namespace {

using namespace ws::testing;
namespace t = topics::metrics;

TEST(TelemetryUrl, CarriesTheEscapedProgramName) {
  EXPECT_EQ(TelemetryUrl("wss://t.example/ws?app=%s", "launcher", "5.2.3", "beta"),
            "wss://t.example/ws?app=launcher-5.2.3-windows-386-beta");
  // An empty last part still leaves its dash at the end.
  EXPECT_EQ(TelemetryUrl("wss://t.example/ws?app=%s", "launcher", "5.2.3", ""),
            "wss://t.example/ws?app=launcher-5.2.3-windows-386-");
  // The name is escaped as a query value: the blank becomes +, & becomes %26 and / becomes %2F, so
  // it cannot begin another parameter.
  EXPECT_EQ(TelemetryUrl("wss://t.example/ws?app=%s", "my app", "1&2", "b/c"),
            "wss://t.example/ws?app=my+app-1%262-windows-386-b%2Fc");
}

class ConnectionTest : public ::testing::Test {
 protected:
  // One service is shared by all tests of the suite, which is why SetUp has to reset it.
  static void SetUpTestSuite() { svc_ = new Service(); }
  static void TearDownTestSuite() {
    delete svc_;
    svc_ = nullptr;
  }
  void SetUp() override {
    svc_->Admin("POST", "/reset");
    ResetSendQueueForTest();
    ResetSessionQueueForTest();
  }
  void TearDown() override {
    ResetSendQueueForTest();
    ResetSessionQueueForTest();
  }
  // The connector works with the probe's context and bus, so the probe must be declared first and
  // outlive it.
  std::unique_ptr<Connector> Start(Probe& probe) {
    ConnectionOptions o;
    o.dialer = dialer_.get();
    o.clock = clock_;
    return Init(probe.ctx(), wg_, probe.bus().NewClient("metrics"), svc_->WsUrl("/metrics") + "?app=%s", "launcher",
                "5.2.3", "beta", "SN1", o);
  }
  // Returns every text message received on /metrics since the last reset, not just new ones, so
  // tests wait for a running total.
  std::vector<Json> Sent() {
    std::vector<Json> out;
    for (const auto& t : svc_->Received("text", "/metrics")) out.push_back(Json::parse(t));
    return out;
  }

  static Service* svc_;
  std::unique_ptr<net::WebsocketDialer> dialer_ = LoopbackWsDialer();
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  WaitGroup wg_;
};
Service* ConnectionTest::svc_ = nullptr;

// Sessions that start while the link is down are announced right after the
// next connection; other messages of that time are lost.
TEST_F(ConnectionTest, OpenSessionsSurviveALostLink) {
  // The first attempt is refused with a 503, once only, so the test begins with the link down and
  // the retry succeeds.
  svc_->Admin("POST", "/knobs", R"({"prefix":"/metrics","status":503,"times":1})");
  Probe probe(t::kState, t::kReceived);
  auto conn = Start(probe);
  EXPECT_EQ(probe.Next(t::kState), false);
  handleSessionEvent("play-start", 5, "42");
  // A session id that is not a number is sent as 0, as the expected messages below show.
  handleSessionEvent("play-start", 6, "not a number");
  // Advance the clock only when the connector is already sleeping on it; a wait begun after the
  // advance would never end, as nothing else moves the clock.
  ASSERT_TRUE(clock_->WaitForSleepers(1));
  SendError("while-down");  // dropped: no link
  // A real pause: a dropped message leaves no trace to wait for, so the connector just gets time
  // to take it while the link is down.
  std::this_thread::sleep_for(100ms);
  handleSessionEvent("play-stop", 6, "7");  // another session id: 6 stays open
  std::this_thread::sleep_for(100ms);
  clock_->Advance(65s);
  EXPECT_EQ(probe.Next(t::kState), true);
  // Two messages, not three: the error sent while the link was down is not made up for later.
  ASSERT_TRUE(svc_->Eventually([&] { return Sent().size() == 2; }));
  std::set<std::string> sent;
  for (const auto& m : Sent()) sent.insert(m.dump());
  // Compared as a set, so the test does not depend on the order in which open sessions are
  // announced.
  EXPECT_EQ(sent, (std::set<std::string>{R"({"action":"play-start","data":{"pid":5,"sid":42}})",
                                         R"({"action":"play-start","data":{"pid":6,"sid":0}})"}));

  // While up, messages go out as they come (two queues: no order between them).
  SendPidAction("download-start", 9);
  // Both numbers match the first start, so this closes session 5, and the reconnection below must
  // not announce it.
  handleSessionEvent("play-stop", 5, "42");
  ASSERT_TRUE(svc_->Eventually([&] { return Sent().size() == 4; }));
  auto all = Sent();
  EXPECT_EQ((std::set<std::string>{all[2].dump(), all[3].dump()}),
            (std::set<std::string>{R"({"action":"download-start","data":{"pid":9}})",
                                   R"({"action":"play-stop","data":{"pid":5,"sid":42}})"}));

  // The service's messages reach the bus.
  svc_->Admin("POST", "/ws/push", R"({"path":"/metrics","text":"{\"action\":\"open_url\",\"data\":{\"url\":\"https://x.test/\"}}"})");
  auto got = probe.Next(t::kReceived);
  ASSERT_TRUE(got);
  AMessage m;
  ASSERT_FALSE(m.Unmarshal(*got));
  EXPECT_EQ(m.Action, "open_url");
  EXPECT_EQ(m.UnmarshalOpenUrlData().value.Url, "https://x.test/");

  // The link is lost and comes back: only the open session (6) is announced.
  svc_->Admin("POST", "/ws/close", R"({"path":"/metrics"})");
  EXPECT_EQ(probe.Next(t::kState), false);
  ASSERT_TRUE(clock_->WaitForSleepers(1));
  clock_->Advance(65s);
  EXPECT_EQ(probe.Next(t::kState), true);
  ASSERT_TRUE(svc_->Eventually([&] { return Sent().size() == 5; }));
  EXPECT_EQ(Sent()[4].dump(), R"({"action":"play-start","data":{"pid":6,"sid":0}})");
}

TEST_F(ConnectionTest, FullQueuesDropWithoutWaiting) {
  // No connector runs in this test, so nothing empties the queues while they are filled.
  auto q = InitSendQueue();
  for (size_t i = 0; i < kSendQueueCapacity; ++i) SendError("e");
  EXPECT_EQ(q->size(), kSendQueueCapacity);
  SendError("one too many");  // returns at once
  EXPECT_EQ(q->size(), kSendQueueCapacity);
  auto s = InitSessionQueue();
  for (int i = 0; i < 5; ++i) handleSessionEvent("play-start", 1, "1");
  EXPECT_EQ(s->size(), kSessionQueueCapacity);
}

// Member names match in any case, unknown members such as extra are passed over, and missing data
// gives an empty URL. A frame that is not a JSON object is an error.
TEST(AMessage, DecodesWhatTheServiceSends) {
  struct Case {
    std::string frame;
    bool ok;
    std::string action, url;
  } cases[] = {
      {R"({"action":"open_url","data":{"url":"https://a.test/","extra":{"k":"v"}}})", true, "open_url", "https://a.test/"},
      {R"({"Action":"open_url","Data":{"URL":"https://b.test/"}})", true, "open_url", "https://b.test/"},
      {R"({"action":"other"})", true, "other", ""},
      {R"([1])", false, "", ""},
      {R"(nonsense)", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    AMessage m;
    Error err = m.Unmarshal(c.frame);
    EXPECT_EQ(!err, c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(m.Action, c.action);
    EXPECT_EQ(m.UnmarshalOpenUrlData().value.Url, c.url);
  }
  AMessage bad;
  // Unmarshal accepts the frame although url is a number: the data is only decoded by
  // UnmarshalOpenUrlData, which then reports the error.
  ASSERT_FALSE(bad.Unmarshal(R"({"action":"open_url","data":{"url":7}})"));
  EXPECT_TRUE(bad.UnmarshalOpenUrlData().err);
}

TEST(RemoteLogger, SevereLinesBeforeAndAfterTheLink) {
  // The logger chooses its way by whether the send queue exists, so one left by an earlier test
  // would keep the first line from being posted.
  ResetSendQueueForTest();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<nlohmann::ordered_json> posted;
  RemoteLogger logger(4, "https://log.test/api", "launcher", "5.2.3", "SN1",
                      [&](const std::string& url, const nlohmann::ordered_json& params, std::stop_token) {
                        EXPECT_EQ(url, "https://log.test/api");
                        // The post can run on another thread than the test, so posted is touched
                        // only under the lock.
                        std::lock_guard lk(mu);
                        posted.push_back(params);
                        cv.notify_all();
                        return Error();
                      });
  EXPECT_EQ(logger.id().size(), 6u);
  logger.Ready();
  const FmtArg args[] = {FmtArg("disk full")};
  // Written ahead of the severe line: if it got past the filter, it would be posted[0] and the
  // comparison below would fail.
  logger.Write(8, "Debug %s", args);  // more detailed than the logger's level
  logger.Write(4, "Fail: %s", args);
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 5s, [&] { return !posted.empty(); }));
    EXPECT_EQ(posted[0].dump(), R"({"action":"log","data":{"app_name":"launcher","app_version":"5.2.3","sn":"SN1","sequence":")" +
                                    logger.id() + R"(","level":4,"message":"Fail: disk full"}})");
  }
  // Once telemetry runs, lines go into its queue instead.
  auto q = InitSendQueue();
  logger.Write(3, "Critical %s", args);
  // The line is in the queue by the time Write returns, so there is no need to wait for it.
  auto msg = q->TryPop();
  ASSERT_TRUE(msg);
  EXPECT_EQ(Json::parse(*msg)["data"]["message"], "Critical disk full");
  logger.Stop();
  std::lock_guard lk(mu);
  // Counted after Stop: the one post is the earlier line, so the critical one went to the queue
  // alone.
  EXPECT_EQ(posted.size(), 1u);
  ResetSendQueueForTest();
}

}  // namespace
}  // namespace nubrix::metrics
