#include "event/bus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "raw_client.h"

namespace nubrix::event {
namespace {

using std::chrono::seconds;

// Deliveries are asynchronous; the control queue is first-in-first-out, so
// once a marker published after some operations has arrived, those
// operations have taken effect. This keeps negative checks free of sleeps.
class BusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = NewBus(stop_.get_token());
    probe_.emplace(bus_->NewClient("probe"));
    marker_ = probe_->SubscribeNewChannel("probe/marker");
  }

  void Flush() {
    probe_->Publish("probe/marker");
    auto got = marker_->PopFor(seconds(30), std::stop_token());
    ASSERT_TRUE(got.has_value()) << "bus did not process the marker";
  }

  static std::vector<int> Drain(const ChanPtr<Event>& ch) {
    std::vector<int> out;
    while (auto e = ch->TryPop()) out.push_back(std::any_cast<int>(e->Data));
    return out;
  }

  std::stop_source stop_;
  std::shared_ptr<Bus> bus_;
  std::optional<RawClient> probe_;
  ChanPtr<Event> marker_;
};

TEST_F(BusTest, DeliversWithPublisherNameAndDropsOnFullQueues) {
  RawClient a(bus_->NewClient("alpha"));
  RawClient b(bus_->NewClient("beta"));
  auto one = a.SubscribeNewChannel("t/x");
  auto three = MakeChan<Event>(3);
  b.Subscribe("t/x", three);
  auto zero = MakeChan<Event>(0);
  b.Subscribe("t/zero", zero);

  Event e;
  e.Data = 1;
  e.Extra = std::string("extra");
  e.SenderName = "forged";
  b.Publish("t/x", e);
  for (int i = 2; i <= 4; ++i) b.PublishData("t/x", i);
  b.PublishData("t/zero", 9);
  b.PublishData("t/nobody", 9);  // no receivers, no connection: no effect
  Flush();

  auto first = one->TryPop();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::any_cast<int>(first->Data), 1);
  EXPECT_EQ(std::any_cast<std::string>(first->Extra), "extra");
  EXPECT_EQ(first->SenderName, "beta");
  EXPECT_EQ(one->TryPop(), std::nullopt) << "capacity 1 queue kept a later event";
  EXPECT_EQ(Drain(three), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(zero->size(), 0u);

  // Once the reader caught up, the next event arrives again.
  b.PublishData("t/x", 5);
  Flush();
  EXPECT_EQ(Drain(one), std::vector<int>{5});
}

TEST_F(BusTest, ForwardingIsOneLevelDeepAndIgnoresSelfLoops) {
  RawClient c(bus_->NewClient("c"));
  auto p = c.SubscribeNewChannel("p");
  auto q = MakeChan<Event>(4);
  c.Subscribe("q", q);
  auto r = c.SubscribeNewChannel("r");
  RawClient::Connect(*bus_, "p", "q");
  RawClient::Connect(*bus_, "q", "r");
  RawClient::Connect(*bus_, "p", "p");

  RawClient pub(bus_->NewClient("pub"));
  pub.PublishData("p", 7);
  Flush();
  EXPECT_EQ(Drain(p), std::vector<int>{7});
  auto fq = q->TryPop();
  ASSERT_TRUE(fq);
  EXPECT_EQ(fq->SenderName, "pub") << "forwarding must keep the publisher's name";
  EXPECT_EQ(q->TryPop(), std::nullopt);
  EXPECT_EQ(r->size(), 0u) << "forwarded two levels";
  EXPECT_EQ(p->size(), 0u) << "self connection delivered twice";
}

TEST_F(BusTest, DisconnectAndUnsubscribe) {
  RawClient c(bus_->NewClient("c"));
  auto in = MakeChan<Event>(8);
  auto out = MakeChan<Event>(8);
  c.Subscribe("in", in);
  c.Subscribe("out", out);
  RawClient::Connect(*bus_, "in", "out");
  RawClient::Disconnect(*bus_, "in", "never");  // unknown pair: no change
  c.UnSubscribe("never/subscribed");  // unknown topic: no change
  c.PublishData("in", 1);
  Flush();
  EXPECT_EQ(Drain(in), std::vector<int>{1});
  EXPECT_EQ(Drain(out), std::vector<int>{1});

  RawClient::Disconnect(*bus_, "in", "out");
  c.PublishData("in", 2);
  Flush();
  EXPECT_EQ(Drain(in), std::vector<int>{2});
  EXPECT_EQ(Drain(out), std::vector<int>{});

  c.UnSubscribe("in");
  c.PublishData("in", 3);
  c.PublishData("out", 4);
  Flush();
  EXPECT_EQ(Drain(in), std::vector<int>{});
  EXPECT_EQ(Drain(out), std::vector<int>{4});

  // UnSubscribeAll removes only this client's queues.
  RawClient other(bus_->NewClient("c"));  // same name, different id
  auto others = MakeChan<Event>(8);
  other.Subscribe("out", others);
  c.UnSubscribeAll();
  c.PublishData("out", 5);
  Flush();
  EXPECT_EQ(Drain(out), std::vector<int>{});
  EXPECT_EQ(Drain(others), std::vector<int>{5});
}

TEST_F(BusTest, ResubscribingReplacesTheQueue) {
  RawClient c(bus_->NewClient("c"));
  auto first = c.SubscribeNewChannel("t");
  auto second = c.SubscribeNewChannel("t");
  c.PublishData("t", 1);
  Flush();
  EXPECT_EQ(Drain(first), std::vector<int>{});
  EXPECT_EQ(Drain(second), std::vector<int>{1});
}

TEST_F(BusTest, DollarIsReplacedOnceWhereverItStands) {
  RawClient tray(bus_->NewClient("tray"));
  struct Case {
    const char* in;
    const char* want;
  };
  for (const Case& tc : {Case{"$/x/$", "tray/x/$"}, Case{"a/$", "a/tray"}, Case{"plain/topic", "plain/topic"},
                         Case{"$", "tray"}}) {
    EXPECT_EQ(tray.prepareTopicId(tc.in), tc.want) << tc.in;
  }
  // And the rule is applied on both subscribe and publish.
  auto ch = tray.SubscribeNewChannel("$/request");
  RawClient(bus_->NewClient("other")).PublishData("tray/request", 1);
  Flush();
  EXPECT_EQ(Drain(ch), std::vector<int>{1});
  tray.PublishData("$/request", 2);
  Flush();
  EXPECT_EQ(Drain(ch), std::vector<int>{2});
}

TEST_F(BusTest, OrderOfOneTopicIsKept) {
  RawClient c(bus_->NewClient("c"));
  auto ch = MakeChan<Event>(200);
  c.Subscribe("t", ch);
  std::vector<int> want;
  // More than the control queue holds: posts block until the bus catches up.
  for (int i = 0; i < 150; ++i) {
    c.PublishData("t", i);
    want.push_back(i);
  }
  Flush();
  EXPECT_EQ(Drain(ch), want);
}

TEST(Bus, AfterCancellationNothingIsDeliveredAndNoPostBlocks) {
  std::stop_source stop;
  auto bus = NewBus(stop.get_token());
  RawClient c(bus->NewClient("c"));
  auto ch = MakeChan<Event>(1000);
  c.Subscribe("t", ch);
  stop.request_stop();
  // Far more posts than the control queue holds; none may block, neither
  // while the bus task is winding down nor after it ended.
  for (int i = 0; i < 1000; ++i) c.PublishData("t", i);
  bus.reset();  // joins the bus task
  for (int i = 0; i < 1000; ++i) c.PublishData("t", i);
  c.Subscribe("t", MakeChan<Event>(1));
  EXPECT_EQ(ch->size(), 0u);
}

TEST(Bus, ClientIdsAreDistinctVersion4Uuids) {
  std::set<ClientId> seen;
  for (int i = 0; i < 1000; ++i) {
    ClientId id = NewClientId();
    EXPECT_EQ(id[6] >> 4, 4);
    EXPECT_EQ(id[8] & 0xc0, 0x80);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
  std::string text = ClientIdString(NewClientId());
  EXPECT_EQ(text.size(), 36u);
  EXPECT_EQ(text[14], '4');
}

}  // namespace
}  // namespace nubrix::event
