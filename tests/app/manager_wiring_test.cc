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
  const std::pair<const char*, ChanPtr<Event> (*)(const ManagerQueues&)> topics[] = {
      {"authenticator/state", &QueueOf<&Q::authState>},
      {"authenticator/ws-url", &QueueOf<&Q::authWsUrl>},
      {"authenticator/request-quit", &QueueOf<&Q::requestQuit>},
      {"authenticator/request-confirm-link-account", &QueueOf<&Q::authRequestConfirmLinkAccount>},
      {"authenticator/linked-account", &QueueOf<&Q::authLinkedAccount>},
      {"connector/state", &QueueOf<&Q::connState>},
      {"connector/received", &QueueOf<&Q::connReceived>},
      {"connector/request-ws-url", &QueueOf<&Q::connRequestWsUrl>},
      {"handler/request-send", &QueueOf<&Q::handlerRequestSend>},
      {"handler/request-info", &QueueOf<&Q::handlerRequestInfo>},
      {"handler/request-download", &QueueOf<&Q::handlerRequestDownload>},
      {"handler/request-pause", &QueueOf<&Q::handlerRequestPause>},
      {"handler/request-launch-info", &QueueOf<&Q::handlerRequestLaunchInfo>},
      {"handler/request-exec", &QueueOf<&Q::handlerRequestExec>},
      {"handler/request-check", &QueueOf<&Q::handlerRequestCheck>},
      {"handler/request-cancel-check", &QueueOf<&Q::handlerRequestCancelCheck>},
      {"handler/request-update", &QueueOf<&Q::handlerRequestUpdate>},
      {"handler/request-cancel-update", &QueueOf<&Q::handlerRequestCancelUpdate>},
      {"handler/request-stop", &QueueOf<&Q::handlerRequestStop>},
      {"handler/request-remove", &QueueOf<&Q::handlerRequestRemove>},
      {"handler/request-open-location", &QueueOf<&Q::handlerRequestOpenLocation>},
      {"handler/self-update", &QueueOf<&Q::handlerRequestSelfUpdate>},
      {"distribution/status", &QueueOf<&Q::distributionStatus>},
      {"distribution/done", &QueueOf<&Q::distributionDone>},
      {"distribution/fail", &QueueOf<&Q::distributionFail>},
      {"tray/request", &QueueOf<&Q::guiRequest>},
      {"tray/request-play", &QueueOf<&Q::requestPlay>},
      {"tray/request-quit", &QueueOf<&Q::requestQuit>},
      {"game/found", &QueueOf<&Q::gameFound>},
      {"game/search-done", &QueueOf<&Q::gameSearchEnd>},
      {"launcher/done", &QueueOf<&Q::launcherDone>},
      {"launcher/fail", &QueueOf<&Q::launcherFail>},
      {"ap-protocol/request-activate-ui", &QueueOf<&Q::requestPlay>},
      {"ap-protocol/request-quit", &QueueOf<&Q::requestQuit>},
      {"ap-protocol/request-launch-game", &QueueOf<&Q::requestLaunchGame>},
      {"ap-protocol/request-link-account", &QueueOf<&Q::requestLinkAccount>},
      {"ap-protocol/request-download-game", &QueueOf<&Q::requestDownloadGame>},
      {"metrics/received", &QueueOf<&Q::metricsReceived>},
      {"korvex/show-window-banners", &QueueOf<&Q::showWindowBanners>},
      {"korvex/show-toast-banners", &QueueOf<&Q::showToastBanners>},
      {"korvex/show-game-downloaded-banners", &QueueOf<&Q::showGameDownloadedBanners>},
  };
  EXPECT_TRUE(q_.requestQuit.SameQueue(quit_));
  EXPECT_TRUE(q_.requestPlay.SameQueue(play_));
  std::set<Chan<Event>*> distinct;
  for (const auto& [topic, queue] : topics) {
    ChanPtr<Event> ch = queue(q_);
    ASSERT_TRUE(ch) << topic;
    const bool work = std::string_view(topic).starts_with("handler/request-") && topic != std::string("handler/request-send");
    const bool result = std::set<std::string>{"distribution/done", "distribution/fail", "game/found", "launcher/done",
                                              "launcher/fail"}
                            .contains(topic);
    EXPECT_EQ(ch->capacity(), work || result ? kManagerWorkQueueCapacity : 1u) << topic;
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
