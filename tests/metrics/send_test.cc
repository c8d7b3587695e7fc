/*
 * Checks the process-wide send queue with no connection reading from it. Messages become JSON
 * text, have registered secrets cut short and are queued without waiting; without a queue, or with
 * a full one, they are lost. InitSendQueue must come first, and calling it again returns the same
 * queue.
 */
#include "metrics/send/send.h"

#include <gtest/gtest.h>

#include "log/redact.h"

namespace nubrix::metrics {
namespace {

TEST(MetricsSendTest, MessagesAreDroppedBeforeInitAndWhenTheQueueIsFull) {
  ResetSendQueueForTest();
  SendError("lost");
  SendPidAction("download-start", 5);
  EXPECT_EQ(GetSendQueue(), nullptr);

  auto q = InitSendQueue();
  EXPECT_EQ(InitSendQueue(), q);
  SendPidAction("download-start", 65535);
  SendError("download-fail-7");
  EXPECT_EQ(*q->TryPop(), R"({"action":"download-start","data":{"pid":65535}})");
  EXPECT_EQ(*q->TryPop(), R"({"action":"error","data":{"error":"download-fail-7"}})");

  for (size_t i = 0; i < kSendQueueCapacity; ++i) SendError("e" + std::to_string(i));
  SendError("one too many");  // returns at once, dropped
  EXPECT_EQ(q->size(), kSendQueueCapacity);
  std::string last;
  while (auto m = q->TryPop()) last = *m;
  // The entries run from e0 to e99, so a full queue keeps what it has and drops the newcomer.
  EXPECT_EQ(last, R"({"action":"error","data":{"error":"e99"}})");
  ResetSendQueueForTest();
}

TEST(MetricsSendTest, SecretsNeverLeaveInClear) {
  ResetSendQueueForTest();
  log::ClearSecretsForTest();
  log::AddSecret("refresh-0123456789abcdef");
  auto q = InitSendQueue();
  SendError("auth failed for refresh-0123456789abcdef");
  // Offer takes finished JSON, which is scrubbed just the same.
  Offer(R"({"action":"log","data":{"message":"token refresh-0123456789abcdef"}})");
  EXPECT_EQ(*q->TryPop(), "{\"action\":\"error\",\"data\":{\"error\":\"auth failed for refr\u2026\"}}");
  EXPECT_EQ(*q->TryPop(), "{\"action\":\"log\",\"data\":{\"message\":\"token refr\u2026\"}}");
  log::ClearSecretsForTest();
  ResetSendQueueForTest();
}

}  // namespace
}  // namespace nubrix::metrics
