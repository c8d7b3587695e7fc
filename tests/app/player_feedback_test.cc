// The player's notifications and the link a start was given, on a real bus
// with the other components played by the test.
#include "app/player_feedback.h"

#include <gtest/gtest.h>

#include "app/pending_link.h"
#include "auth/topics.h"
#include "distribution/topics.h"
#include "../event/topic_probe.h"
#include "gui/base/topics.h"
#include "korvex/records.h"
#include "korvex/topics.h"
#include "settings/settings.h"

namespace nubrix::app {
namespace {

namespace t = topics;
using event::testing::TopicProbe;
using namespace std::chrono_literals;

class FeedbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(settings::ApplyTranslations("en_US"));
    probe_.Watch(t::tray::kNotify, t::korvex::kGetSettings);
  }
  std::unique_ptr<PlayerFeedback> Start(std::chrono::milliseconds grace) {
    auto f = std::make_unique<PlayerFeedback>(stop_.get_token(), bus_->NewClient("feedback"),
                                              FeedbackOptions{.banner_grace = grace});
    // It asks for the player's filter first; from then on it is subscribed.
    EXPECT_TRUE(probe_.Next(t::korvex::kGetSettings));
    return f;
  }
  static auth::LinkedAccountNotify Linked(uint32_t uid, std::string name) {
    auth::LinkedAccountNotify n;
    n.Uid = uid;
    n.UserName = std::move(name);
    return n;
  }
  static distribution::Subject Work(uint8_t action, uint16_t pid = 42) {
    distribution::Subject s;
    s.Action = action;
    s.Pid = pid;
    s.Location = "/home/p/Games/Demo Game";
    return s;
  }

  std::stop_source stop_;
  std::shared_ptr<event::Bus> bus_ = event::NewBus(stop_.get_token());
  TopicProbe probe_{bus_->NewClient("probe")};
};

TEST_F(FeedbackTest, TellsTheEndOfEachKindOfWorkAndFailuresButNotCancels) {
  auto f = Start(0ms);
  struct Case {
    distribution::Subject done;
    const char* text;  // "" for none
  } cases[] = {
      {Work(distribution::ActionDownload), "\"Demo Game\" is installed"},
      {Work(distribution::ActionUpdate), "\"Demo Game\" has been updated"},
      {Work(distribution::ActionCheck), "\"Demo Game\" has been checked and repaired"},
      {Work(distribution::ActionRemove), ""},
  };
  for (const auto& c : cases) {
    probe_.Publish(t::distribution::kDone, c.done);
    if (*c.text) {
      EXPECT_EQ(probe_.Next(t::tray::kNotify), c.text);
    } else {
      EXPECT_TRUE(probe_.Quiet(t::tray::kNotify));
    }
  }
  probe_.Publish(t::distribution::kFail, {Work(distribution::ActionDownload), Error("not enough disk space")});
  EXPECT_EQ(probe_.Next(t::tray::kNotify), "Something went wrong with \"Demo Game\": not enough disk space");
  probe_.Publish(t::distribution::kFail, {Work(distribution::ActionUpdate), MakeCancelError()});
  EXPECT_TRUE(probe_.Quiet(t::tray::kNotify));
  // The tray's refresh item says what it does; the windows' items do not.
  probe_.Publish(t::tray::kRequest, 1);
  probe_.Publish(t::tray::kRequest, 3);
  EXPECT_EQ(probe_.Next(t::tray::kNotify), "Checking for updates...");
  EXPECT_TRUE(probe_.Quiet(t::tray::kNotify));
}

TEST_F(FeedbackTest, ALinkIsAlwaysToldByNameGameNewsOnlyWhenThePlayerWantsThem) {
  auto f = Start(0ms);
  probe_.Publish(t::korvex::kSettings, korvex::FilterParams{false, false, true});
  EXPECT_TRUE(probe_.Quiet(t::tray::kNotify));
  probe_.Publish(t::authenticator::kLinkedAccount, Linked(7, "Kim"));
  EXPECT_EQ(probe_.Next(t::tray::kNotify), "Account \"Kim\" may now run games on this computer");
  probe_.Publish(t::distribution::kDone, Work(distribution::ActionCheck));
  probe_.Publish(t::distribution::kFail, {Work(distribution::ActionDownload), Error("broken")});
  EXPECT_TRUE(probe_.Quiet(t::tray::kNotify));
  // An account without a name is told by its number.
  probe_.Publish(t::authenticator::kLinkedAccount, Linked(7, ""));
  EXPECT_EQ(probe_.Next(t::tray::kNotify), "Account \"7\" may now run games on this computer");
  // The player's new choice holds from the moment it is confirmed.
  probe_.Publish(t::korvex::kSetSettings, korvex::FilterParams{});
  // Its queues are served in turn, not in the order of publishing: the
  // choice settles before the next piece of news.
  EXPECT_TRUE(probe_.Quiet(t::tray::kNotify));
  probe_.Publish(t::distribution::kDone, Work(distribution::ActionCheck));
  EXPECT_EQ(probe_.Next(t::tray::kNotify), "\"Demo Game\" has been checked and repaired");
}

TEST_F(FeedbackTest, TheServicesDownloadBannerReplacesTheInstallNotificationOfThatGameOnly) {
  auto f = Start(300ms);
  korvex::GameDownloadedBanner banner;
  banner.ViewId = "v";
  banner.Pid = 42;
  probe_.Publish(t::distribution::kDone, Work(distribution::ActionDownload, 42));
  probe_.Publish(t::distribution::kDone, Work(distribution::ActionDownload, 43));
  probe_.Publish(t::korvex::kShowGameDownloadedBanners,
                 std::vector<korvex::GameDownloadedBanner>{banner});
  EXPECT_EQ(probe_.Next(t::tray::kNotify), "\"Demo Game\" is installed");
  EXPECT_TRUE(probe_.Quiet(t::tray::kNotify, 600ms));
}

TEST(GameName, IsTheInstallFoldersLastPart) {
  EXPECT_EQ(GameNameFromLocation("/home/p/Games/Demo Game"), "Demo Game");
  EXPECT_EQ(GameNameFromLocation("/home/p/Games/Demo Game/"), "Demo Game");
  EXPECT_EQ(GameNameFromLocation("C:\\Games\\Rally 2"), "Rally 2");
  EXPECT_EQ(GameNameFromLocation("Rally"), "Rally");
}

TEST(PendingLinkTest, IsHandedOverOnceWhenTheFirstAuthorisationComes) {
  std::stop_source stop;
  auto bus = event::NewBus(stop.get_token());
  TopicProbe probe(bus->NewClient("probe"));
  probe.Watch(t::authenticator::kRequestCheckLinkAccount);
  auth::CheckLinkAccountRequest link;
  link.Uid = 1001;
  link.Token[0] = 0xab;
  PendingLink pending(stop.get_token(), bus->NewClient("pending-link"), link);
  // Subscribed before the constructor returned, so nothing is missed.
  auth::State state;
  probe.Publish(t::authenticator::kState, state);
  EXPECT_TRUE(probe.Quiet(t::authenticator::kRequestCheckLinkAccount));
  state.Authorized = true;
  probe.Publish(t::authenticator::kState, state);
  auto sent = probe.Next(t::authenticator::kRequestCheckLinkAccount);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->Uid, 1001u);
  EXPECT_EQ(sent->Token, link.Token);
  probe.Publish(t::authenticator::kState, state);
  EXPECT_TRUE(probe.Quiet(t::authenticator::kRequestCheckLinkAccount));
}

}  // namespace
}  // namespace nubrix::app
