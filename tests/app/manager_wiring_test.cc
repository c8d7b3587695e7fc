#include "app/manager_wiring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

namespace nubrix::app {
namespace {

using event::Event;
using std::chrono::seconds;

class WiringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = event::NewBus(stop_.get_token());
    manager_ = bus_->NewClient("manager");
    quit_ = MakeChan<Event>(1);
    play_ = MakeChan<Event>(1);
    q_ = WireManager(*bus_, *manager_, quit_, play_);
    probe_ = bus_->NewClient("probe");
    marker_ = probe_->SubscribeNewChannel("probe/marker");
  }
  // Everything posted before the marker has taken effect once it arrives.
  void Flush() {
    probe_->Publish("probe/marker");
    ASSERT_TRUE(marker_->PopFor(seconds(30), std::stop_token()));
  }

  std::stop_source stop_;
  std::shared_ptr<event::Bus> bus_;
  std::optional<event::Client> manager_, probe_;
  ChanPtr<Event> quit_, play_, marker_;
  ManagerQueues q_;
};

TEST_F(WiringTest, EveryManagerTopicReachesItsQueue) {
  const std::pair<const char*, ChanPtr<Event> ManagerQueues::*> topics[] = {
      {"authenticator/state", &ManagerQueues::authState},
      {"authenticator/ws-url", &ManagerQueues::authWsUrl},
      {"authenticator/request-quit", &ManagerQueues::requestQuit},
      {"authenticator/request-confirm-link-account", &ManagerQueues::authRequestConfirmLinkAccount},
      {"authenticator/linked-account", &ManagerQueues::authLinkedAccount},
      {"connector/state", &ManagerQueues::connState},
      {"connector/received", &ManagerQueues::connReceived},
      {"connector/request-ws-url", &ManagerQueues::connRequestWsUrl},
      {"handler/request-send", &ManagerQueues::handlerRequestSend},
      {"handler/request-info", &ManagerQueues::handlerRequestInfo},
      {"handler/request-download", &ManagerQueues::handlerRequestDownload},
      {"handler/request-pause", &ManagerQueues::handlerRequestPause},
      {"handler/request-launch-info", &ManagerQueues::handlerRequestLaunchInfo},
      {"handler/request-exec", &ManagerQueues::handlerRequestExec},
      {"handler/request-check", &ManagerQueues::handlerRequestCheck},
      {"handler/request-cancel-check", &ManagerQueues::handlerRequestCancelCheck},
      {"handler/request-update", &ManagerQueues::handlerRequestUpdate},
      {"handler/request-cancel-update", &ManagerQueues::handlerRequestCancelUpdate},
      {"handler/request-stop", &ManagerQueues::handlerRequestStop},
      {"handler/request-remove", &ManagerQueues::handlerRequestRemove},
      {"handler/request-open-location", &ManagerQueues::handlerRequestOpenLocation},
      {"handler/self-update", &ManagerQueues::handlerRequestSelfUpdate},
      {"distribution/status", &ManagerQueues::distributionStatus},
      {"distribution/done", &ManagerQueues::distributionDone},
      {"distribution/fail", &ManagerQueues::distributionFail},
      {"tray/request", &ManagerQueues::guiRequest},
      {"tray/request-play", &ManagerQueues::requestPlay},
      {"tray/request-quit", &ManagerQueues::requestQuit},
      {"game/found", &ManagerQueues::gameFound},
      {"game/search-done", &ManagerQueues::gameSearchEnd},
      {"launcher/done", &ManagerQueues::launcherDone},
      {"launcher/fail", &ManagerQueues::launcherFail},
      {"ap-protocol/request-activate-ui", &ManagerQueues::requestPlay},
      {"ap-protocol/request-quit", &ManagerQueues::requestQuit},
      {"ap-protocol/request-launch-game", &ManagerQueues::requestLaunchGame},
      {"ap-protocol/request-link-account", &ManagerQueues::requestLinkAccount},
      {"ap-protocol/request-download-game", &ManagerQueues::requestDownloadGame},
      {"metrics/received", &ManagerQueues::metricsReceived},
      {"korvex/show-window-banners", &ManagerQueues::showWindowBanners},
      {"korvex/show-toast-banners", &ManagerQueues::showToastBanners},
      {"korvex/show-game-downloaded-banners", &ManagerQueues::showGameDownloadedBanners},
  };
  EXPECT_EQ(q_.requestQuit, quit_);
  EXPECT_EQ(q_.requestPlay, play_);
  std::set<Chan<Event>*> distinct;
  for (const auto& [topic, field] : topics) {
    ChanPtr<Event> ch = q_.*field;
    ASSERT_TRUE(ch) << topic;
    EXPECT_EQ(ch->capacity(), 1u) << topic;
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
  event::Client listener = bus_->NewClient("listener");
  for (const auto& [in, out] : kForwardings) {
    auto ch = listener.SubscribeNewChannel(out);
    probe_->PublishData(in, std::string(in));
    Flush();
    auto got = ch->TryPop();
    ASSERT_TRUE(got) << in << " => " << out;
    EXPECT_EQ(got->SenderName, "probe");
    EXPECT_EQ(std::any_cast<std::string>(got->Data), in);
  }
  // The manager only logs these, but it does receive them too.
  EXPECT_TRUE(q_.authWsUrl->TryPop());
  EXPECT_TRUE(q_.connRequestWsUrl->TryPop());
  EXPECT_TRUE(q_.connReceived->TryPop());
  EXPECT_TRUE(q_.handlerRequestSend->TryPop());
}

}  // namespace
}  // namespace nubrix::app
