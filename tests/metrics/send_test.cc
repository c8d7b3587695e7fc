#include "metrics/send.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(last, R"({"action":"error","data":{"error":"e99"}})");
  ResetSendQueueForTest();
}

}  // namespace
}  // namespace nubrix::metrics
