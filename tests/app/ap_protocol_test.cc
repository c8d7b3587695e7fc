/*
 * Feeds one request of each listed kind to the publisher's handler and checks, through a second
 * client on the same bus, the topic, sender and payload that arrive. The last row's link token is
 * then used to check redaction in the log.
 */
#include "app/ap_protocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "../event/raw_client.h"
#include "log/redact.h"

namespace nubrix::app {
namespace {

using platform::ApRequest;
using std::chrono::seconds;

TEST(ApProtocolPublisher, EachRequestBecomesItsTopicFromTheApProtocolClient) {
  // Registered secrets outlive a bus or client, so they are cleared here and again at the end.
  log::ClearSecretsForTest();
  std::stop_source stop;
  auto bus = event::NewBus(stop.get_token());
  // The probe listens by wire name, so the names are checked apart from the
  // constants the publisher uses.
  event::RawClient probe(bus->NewClient("probe"));
  auto handler = NewApProtocolPublisher(bus->NewClient("ap-protocol"));

  platform::LinkToken token;
  // Distinct bytes, 0xC0 for i = 0 up to 0xDF for i = 31, give the hex text that the redaction
  // check spells out.
  for (size_t i = 0; i < token.size(); ++i) token[i] = static_cast<uint8_t>(0xC0 + i);
  struct Case {
    ApRequest request;
    const char* topic;
  };
  const Case cases[] = {
      {{ApRequest::Kind::kActivateUi}, "ap-protocol/request-activate-ui"},
      {{ApRequest::Kind::kQuit}, "ap-protocol/request-quit"},
      {{ApRequest::Kind::kLaunchGame, 4464}, "ap-protocol/request-launch-game"},
      {{ApRequest::Kind::kDownloadGame, 9}, "ap-protocol/request-download-game"},
      {{ApRequest::Kind::kLinkAccount, 0, {0xFFFFFFF0u, token}}, "ap-protocol/request-link-account"},
  };
  for (const Case& c : cases) {
    // Subscribed before the handler runs, so the event has a channel waiting for it.
    auto ch = probe.SubscribeNewChannel(c.topic);
    handler(c.request);
    auto ev = ch->PopFor(seconds(30), std::stop_token{});
    ASSERT_TRUE(ev) << c.topic;
    EXPECT_EQ(ev->SenderName, "ap-protocol");
    switch (c.request.kind) {
      case ApRequest::Kind::kLaunchGame:
      case ApRequest::Kind::kDownloadGame:
        // The type must be exactly uint16_t: any_cast by value throws on any other, even a wider
        // integer.
        ASSERT_TRUE(ev->Data.type() == typeid(uint16_t)) << c.topic;
        EXPECT_EQ(std::any_cast<uint16_t>(ev->Data), c.request.pid);
        break;
      case ApRequest::Kind::kLinkAccount: {
        auto* link = std::any_cast<platform::RequestLinkAccount>(&ev->Data);
        ASSERT_TRUE(link);
        // This uid is above INT32_MAX, so a signed 32-bit step would show.
        EXPECT_EQ(link->Uid, 0xFFFFFFF0u);
        EXPECT_EQ(link->Token, token);
        break;
      }
      default:
        EXPECT_FALSE(ev->Data.has_value()) << c.topic;
    }
  }
  // The token travels on as a registered secret: no log line shows it.
  EXPECT_EQ(log::Redact("c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf"), "c0c1\u2026");
  log::ClearSecretsForTest();
  stop.request_stop();
}

}  // namespace
}  // namespace nubrix::app
