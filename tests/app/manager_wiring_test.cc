#include "app/manager_wiring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "../event/raw_client.h"

namespace nubrix::app {
namespace {

using event::Event;
using std::chrono::seconds;

// The queue behind one field of ManagerQueues, whatever its payload type.
template <auto Field>
ChanPtr<Event> QueueOf(const ManagerQueues& q) {
  return event::RawClient::QueueOf(q.*Field);
}
// What the queue behind one field does when it is full, and its room.
template <auto Field>
std::pair<event::Overflow, size_t> PolicyOf(const ManagerQueues& q) {
  return {(q.*Field).overflow(), (q.*Field).capacity()};
}

class WiringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = event::NewBus(stop_.get_token());
    manager_ = bus_->NewClient("manager");
    q_ = WireManager(*bus_, *manager_, quit_, play_);
    // The probe speaks wire names, so the names are checked independently
    // of the constants the wiring uses.
    probe_.emplace(bus_->NewClient("probe"));
    marker_ = probe_->SubscribeNewChannel("probe/marker");
  }
  void TearDown() override { stop_.request_stop(); }
  // Everything posted before the marker has taken effect once it arrives.
  void Flush() {
    probe_->Publish("probe/marker");
    ASSERT_TRUE(marker_->PopFor(seconds(30), std::stop_token()));
  }

  std::stop_source stop_;
  std::shared_ptr<event::Bus> bus_;
  std::optional<event::Client> manager_;
  std::optional<event::RawClient> probe_;
  event::Inbox<event::NoData> quit_{1}, play_{1};
  ChanPtr<Event> marker_;
  ManagerQueues q_;
};

TEST_F(WiringTest, EveryManagerTopicReachesItsQueue) {
  using Q = ManagerQueues;
  struct Case {
    const char* topic;
    ChanPtr<Event> (*queue)(const ManagerQueues&);
    std::pair<event::Overflow, size_t> (*policy)(const ManagerQueues&);
  };
#define CASE(topic, field) \
  Case { topic, &QueueOf<&Q::field>, &PolicyOf<&Q::field> }
  const Case topics[] = {
      CASE("authenticator/state", authState),
      CASE("authenticator/ws-url", authWsUrl),
      CASE("authenticator/request-quit", requestQuit),
      CASE("authenticator/request-confirm-link-account", authRequestConfirmLinkAccount),
      CASE("authenticator/linked-account", authLinkedAccount),
      CASE("connector/state", connState),
      CASE("connector/received", connReceived),
      CASE("connector/request-ws-url", connRequestWsUrl),
      CASE("handler/request-send", handlerRequestSend),
      CASE("handler/request-info", handlerRequestInfo),
      CASE("handler/request-download", handlerRequestDownload),
      CASE("handler/request-pause", handlerRequestPause),
      CASE("handler/request-launch-info", handlerRequestLaunchInfo),
      CASE("handler/request-exec", handlerRequestExec),
      CASE("handler/request-check", handlerRequestCheck),
      CASE("handler/request-cancel-check", handlerRequestCancelCheck),
      CASE("handler/request-update", handlerRequestUpdate),
      CASE("handler/request-cancel-update", handlerRequestCancelUpdate),
      CASE("handler/request-stop", handlerRequestStop),
      CASE("handler/request-remove", handlerRequestRemove),
      CASE("handler/request-open-location", handlerRequestOpenLocation),
      CASE("handler/self-update", handlerRequestSelfUpdate),
      CASE("distribution/status", distributionStatus),
      CASE("distribution/done", distributionDone),
      CASE("distribution/fail", distributionFail),
      CASE("tray/request", guiRequest),
      CASE("tray/request-play", requestPlay),
      CASE("tray/request-quit", requestQuit),
      CASE("game/found", gameFound),
      CASE("game/search-done", gameSearchEnd),
      CASE("launcher/done", launcherDone),
      CASE("launcher/fail", launcherFail),
      CASE("ap-protocol/request-activate-ui", requestPlay),
      CASE("ap-protocol/request-quit", requestQuit),
      CASE("ap-protocol/request-launch-game", requestLaunchGame),
      CASE("ap-protocol/request-link-account", requestLinkAccount),
      CASE("ap-protocol/request-download-game", requestDownloadGame),
      CASE("metrics/received", metricsReceived),
      CASE("korvex/show-window-banners", showWindowBanners),
      CASE("korvex/show-toast-banners", showToastBanners),
      CASE("korvex/show-game-downloaded-banners", showGameDownloadedBanners),
  };
#undef CASE
  // State topics keep their newest value; the service's commands and work
  // results have room for a burst; the player's requests for a few clicks;
  // signals whose waiting one does what a second would, for one.
  const std::set<std::string> latest = {"authenticator/state",
                                        "authenticator/ws-url",
                                        "connector/state",
                                        "connector/request-ws-url",
                                        "distribution/status",
                                        "korvex/show-window-banners",
                                        "korvex/show-toast-banners",
                                        "korvex/show-game-downloaded-banners"};
  const std::set<std::string> results = {"connector/received", "distribution/done", "distribution/fail",
                                         "game/found",         "launcher/done",     "launcher/fail"};
  const std::set<std::string> requests = {"authenticator/request-confirm-link-account",
                                          "authenticator/linked-account",
                                          "tray/request",
                                          "ap-protocol/request-launch-game",
                                          "ap-protocol/request-link-account",
                                          "ap-protocol/request-download-game",
                                          "metrics/received"};
  EXPECT_TRUE(q_.requestQuit.SameQueue(quit_));
  EXPECT_TRUE(q_.requestPlay.SameQueue(play_));
  std::set<Chan<Event>*> distinct;
  for (const auto& [topic, queue, policy] : topics) {
    ChanPtr<Event> ch = queue(q_);
    ASSERT_TRUE(ch) << topic;
    const bool work = std::string_view(topic).starts_with("handler/request-") || results.contains(topic);
    const auto [overflow, room] = policy(q_);
    if (latest.contains(topic)) {
      EXPECT_EQ(overflow, event::Overflow::kKeepLatest) << topic;
      EXPECT_EQ(room, 1u) << topic;
    } else {
      EXPECT_EQ(overflow, event::Overflow::kDropNewest) << topic;
      EXPECT_EQ(room, work                        ? kManagerWorkQueueCapacity
                      : requests.contains(topic) ? kManagerRequestQueueCapacity
                                                 : 1u)
          << topic;
    }
    distinct.insert(ch.get());
    probe_->PublishData(topic, std::string(topic));
    Flush();
    auto got = ch->TryPop();
    ASSERT_TRUE(got) << topic << " did not reach its queue";
    EXPECT_EQ(std::any_cast<std::string>(got->Data), topic);
  }
  // 41 topics, three of them on the quit queue and two on the play queue.
  EXPECT_EQ(distinct.size(), 41u - 2 - 1);
}

TEST_F(WiringTest, ForwardingsReachTheirTargetsAndTheManagerStillListens) {
  const std::pair<const char*, const char*> forwardings[] = {
      {"authenticator/ws-url", "connector/ws-url"},
      {"gui-accounts/request-linked-accounts", "authenticator/request-linked-accounts"},
      {"authenticator/linked-accounts", "gui-accounts/linked-accounts"},
      {"authenticator/linked-accounts-fail", "gui-accounts/linked-accounts-fail"},
      {"gui-accounts/request-unlink-account", "authenticator/request-unlink-account"},
      {"authenticator/unlinked-account", "gui-accounts/unlinked-account"},
      {"authenticator/unlink-account-fail", "gui-accounts/unlink-account-fail"},
      {"connector/request-ws-url", "authenticator/request-ws-url"},
      {"connector/received", "handler/handle"},
      {"handler/request-send", "connector/send"},
      {"handler/banners", "korvex/banners"},
      {"gui-settings/request-korvex-settings", "korvex/get-settings"},
      {"korvex/settings", "gui-settings/korvex-settings"},
  };
  event::RawClient listener(bus_->NewClient("listener"));
  for (const auto& [in, out] : forwardings) {
    auto ch = listener.SubscribeNewChannel(out);
    probe_->PublishData(in, std::string(in));
    Flush();
    auto got = ch->TryPop();
    ASSERT_TRUE(got) << in << " => " << out;
    EXPECT_EQ(got->SenderName, "probe");
    EXPECT_EQ(std::any_cast<std::string>(got->Data), in);
  }
  // The manager only logs these, but it does receive them too.
  EXPECT_TRUE(event::RawClient::QueueOf(q_.authWsUrl)->TryPop());
  EXPECT_TRUE(event::RawClient::QueueOf(q_.connRequestWsUrl)->TryPop());
  EXPECT_TRUE(event::RawClient::QueueOf(q_.connReceived)->TryPop());
  EXPECT_TRUE(event::RawClient::QueueOf(q_.handlerRequestSend)->TryPop());
}

TEST_F(WiringTest, TypedPublishReachesTheTypedQueue) {
  event::Client distribution = bus_->NewClient("distribution");
  distribution::Subject s;
  s.Action = distribution::ActionCheck;
  s.Pid = 42;
  distribution.Publish(topics::distribution::kDone, s);
  auto got = q_.distributionDone.PopFor(seconds(30), {});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Data, s);
  EXPECT_EQ(got->SenderName, "distribution");
}

}  // namespace
}  // namespace nubrix::app
