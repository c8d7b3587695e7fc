#include "event/topic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "event/bus.h"
#include "raw_client.h"

namespace nubrix::event {
namespace {

using std::chrono::seconds;

struct Order {
  int id = 0;
  std::string what;
};
struct Refund {
  int id = 0;
};

constexpr Topic<Order> kOrder{"shop/order"};
constexpr Topic<Order> kAudit{"audit/order"};
constexpr Topic<Refund> kRefund{"shop/refund"};
constexpr Topic<NoData> kClose{"shop/close"};
constexpr Topic<NoData> kQuit{"shop/quit"};
constexpr Topic<NoData> kRefundDone{"shop/refund-done"};

// What the compiler must refuse: a payload, a queue or a forwarding of
// another type than the topic's.
template <class TopicT, class Data>
concept CanPublish = requires(const Client& c, const TopicT& t, Data d) { c.Publish(t, d); };
template <class TopicT, class InboxT>
concept CanSubscribe = requires(const Client& c, const TopicT& t, const InboxT& in) { c.Subscribe(t, in); };
template <class In, class Out>
concept CanConnect = requires(const Bus& b, const In& in, const Out& out) { b.Connect(in, out); };

static_assert(CanPublish<Topic<Order>, Order>);
static_assert(!CanPublish<Topic<Order>, Refund>);
static_assert(!CanPublish<Topic<std::string>, int>);
static_assert(!CanPublish<Topic<NoData>, Order>);
static_assert(CanSubscribe<Topic<Order>, Inbox<Order>>);
static_assert(!CanSubscribe<Topic<Order>, Inbox<Refund>>);
static_assert(CanConnect<Topic<Order>, Topic<Order>>);
static_assert(!CanConnect<Topic<Order>, Topic<Refund>>);
// A component has no way around the types: no text id, no untyped event.
template <class Id>
concept CanPublishById = requires(const Client& c, Id id, Event e) {
  c.Publish(id);
} || requires(const Client& c, Id id, Event e) { c.Publish(id, e); };
template <class Id>
concept CanSubscribeById = requires(const Client& c, Id id, ChanPtr<Event> ch) {
  c.SubscribeNewChannel(id);
} || requires(const Client& c, Id id, ChanPtr<Event> ch) { c.Subscribe(id, ch); };
template <class Id>
concept CanConnectById = requires(const Bus& b, Id id) { b.Connect(id, id); };
static_assert(!CanPublishById<const char*>);
static_assert(!CanPublishById<std::string>);
static_assert(!CanSubscribeById<const char*>);
static_assert(!CanSubscribeById<std::string>);
static_assert(!CanConnectById<std::string>);
// Nor through a queue: its untyped channel is out of reach, and a direct
// push takes the queue's payload type.
template <class InboxT>
concept ExposesChannel = requires(const InboxT& i) { i.chan(); };
template <class InboxT, class Data>
concept CanPushDirect = requires(const InboxT& i, Data d) { i.TryPush(d); };
static_assert(!ExposesChannel<Inbox<Order>>);
static_assert(CanPushDirect<Inbox<Order>, Order>);
static_assert(!CanPushDirect<Inbox<Order>, Refund>);

class TopicTest : public ::testing::Test {
 protected:
  void SetUp() override { bus_ = NewBus(stop_.get_token()); }
  void TearDown() override { stop_.request_stop(); }

  std::stop_source stop_;
  std::shared_ptr<Bus> bus_;
};

TEST_F(TopicTest, TypedEventsKeepTheirWireNamesForwardingsAndSharedQueues) {
  Client shop = bus_->NewClient("shop");
  Client audit = bus_->NewClient("audit");
  bus_->Connect(kOrder, kAudit);
  Inbox<Order> orders = audit.SubscribeNewChannel(kOrder);
  Inbox<Order> audited = audit.SubscribeNewChannel(kAudit);
  // One queue for two signal topics, as the manager's quit queue is.
  Inbox<NoData> signals(4);
  audit.Subscribe(kClose, signals);
  audit.Subscribe(kQuit, signals);
  // A receiver that reads the wire: the typed topic is the same text topic.
  RawClient wire(bus_->NewClient("wire"));
  ChanPtr<Event> raw = wire.SubscribeNewChannel("shop/order");

  shop.Publish(kOrder, {7, "tea"});
  shop.Publish(kClose);
  shop.Publish(kQuit);

  auto got = orders.PopFor(seconds(30), {});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Data.id, 7);
  EXPECT_EQ(got->Data.what, "tea");
  EXPECT_EQ(got->SenderName, "shop");
  auto fwd = audited.PopFor(seconds(30), {});
  ASSERT_TRUE(fwd) << "the forwarding did not deliver";
  EXPECT_EQ(fwd->Data.what, "tea");
  EXPECT_EQ(fwd->SenderName, "shop");
  auto wired = raw->PopFor(seconds(30), {});
  ASSERT_TRUE(wired);
  ASSERT_NE(std::any_cast<Order>(&wired->Data), nullptr);
  for (int i = 0; i < 2; ++i) {
    auto s = signals.PopFor(seconds(30), {});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->SenderName, "shop");
  }
}

// A state queue ends with the newest value and counts nothing; a command
// queue keeps the oldest events it has room for and counts the rest per
// topic, and the reporter hears of each drop with the receiver's name. Both
// hold for forwarded events too.
TEST(TopicPolicies, LatestValueReplacesBoundedDropsAndCountsPerTopic) {
  std::stop_source stop;
  std::mutex mu;
  std::vector<std::string> reports;
  auto bus = NewBus(stop.get_token(), [&](std::string_view topic, std::string_view receiver, uint64_t total) {
    std::lock_guard lk(mu);
    reports.push_back(std::string(topic) + "|" + std::string(receiver) + "|" + std::to_string(total));
  });
  Client shop = bus->NewClient("shop");
  Client desk = bus->NewClient("desk");
  bus->Connect(kOrder, kAudit);
  Inbox<Order> latest = Inbox<Order>::Latest();
  desk.Subscribe(kAudit, latest);
  Inbox<Order> bounded = Inbox<Order>::Bounded(2);
  desk.Subscribe(kOrder, bounded);
  Inbox<NoData> signals = Inbox<NoData>::Bounded(1);
  desk.Subscribe(kClose, signals);
  desk.Subscribe(kQuit, signals);
  Inbox<NoData> marker = desk.SubscribeNewChannel(kRefundDone);

  for (int i = 1; i <= 5; ++i) shop.Publish(kOrder, {i, "tea"});
  shop.Publish(kClose);
  shop.Publish(kQuit);
  shop.Publish(kQuit);
  shop.Publish(kRefundDone);
  ASSERT_TRUE(marker.PopFor(seconds(30), {}));

  ASSERT_EQ(latest.size(), 1u);
  EXPECT_EQ(latest.TryPop()->Data.id, 5);
  EXPECT_EQ(latest.Dropped(), 0u);
  EXPECT_EQ(bounded.TryPop()->Data.id, 1);
  EXPECT_EQ(bounded.TryPop()->Data.id, 2);
  EXPECT_FALSE(bounded.TryPop());
  EXPECT_EQ(bounded.Dropped(kOrder), 3u);
  EXPECT_EQ(signals.Dropped(kClose), 0u);
  EXPECT_EQ(signals.Dropped(kQuit), 2u);
  EXPECT_EQ(signals.Dropped(), 2u);
  std::lock_guard lk(mu);
  EXPECT_EQ(reports, (std::vector<std::string>{"shop/order|desk|1", "shop/order|desk|2", "shop/order|desk|3",
                                               "shop/quit|desk|1", "shop/quit|desk|2"}));
}

TEST(TopicPolicies, ALoopsNoteToItselfFollowsTheQueuesPolicy) {
  Inbox<int> latest = Inbox<int>::Latest();
  EXPECT_TRUE(latest.TryPush(1));
  EXPECT_TRUE(latest.TryPush(2));
  EXPECT_EQ(latest.TryPop()->Data, 2);
  Inbox<int> bounded(1);
  EXPECT_EQ(bounded.overflow(), Overflow::kDropNewest);
  EXPECT_TRUE(bounded.TryPush(1));
  EXPECT_FALSE(bounded.TryPush(2));
  EXPECT_EQ(bounded.TryPop()->Data, 1);
}

TEST_F(TopicTest, SignalsTravelWithoutDataAndUntypedSignalsAreReadToo) {
  Client shop = bus_->NewClient("shop");
  RawClient wire(bus_->NewClient("wire"));
  ChanPtr<Event> raw = wire.SubscribeNewChannel("shop/close");
  Inbox<NoData> typed = shop.SubscribeNewChannel(kClose);
  shop.Publish(kClose);
  auto r = raw->PopFor(seconds(30), {});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Data.has_value());
  ASSERT_TRUE(typed.PopFor(seconds(30), {}));
  // A signal published by wire name reaches a typed signal queue.
  wire.Publish("shop/close");
  ASSERT_TRUE(typed.PopFor(seconds(30), {}));
  // A loop's note to itself on its own queue: no data, no sender.
  ASSERT_TRUE(typed.TryPush());
  EXPECT_FALSE(typed.TryPush()) << "room for one event only";
  auto self = typed.TryPop();
  ASSERT_TRUE(self);
  EXPECT_EQ(self->SenderName, "");
}

TEST_F(TopicTest, SelectorDeliversTypedPayloads) {
  Client shop = bus_->NewClient("shop");
  Inbox<Order> orders = shop.SubscribeNewChannel(kOrder);
  Inbox<Refund> refunds = shop.SubscribeNewChannel(kRefund);
  Selector sel;
  std::vector<std::string> seen;
  orders.AddTo(sel, [&](Received<Order> ev) { seen.push_back("order " + std::to_string(ev.Data.id)); });
  refunds.AddTo(sel, [&](Received<Refund> ev) { seen.push_back("refund " + std::to_string(ev.Data.id)); });
  shop.Publish(kRefund, {3});
  ASSERT_TRUE(sel.WaitFor(seconds(30), {}));
  shop.Publish(kOrder, {4, "cake"});
  ASSERT_TRUE(sel.WaitFor(seconds(30), {}));
  EXPECT_EQ(seen, (std::vector<std::string>{"refund 3", "order 4"}));
}

// Only a publish at the wire level (tests only) can put another type on a
// typed queue; the receiver stops the process rather than read a default
// value.
TEST(TopicDeathTest, AWrongPayloadOnATypedQueueIsAFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::stop_source stop;
        auto bus = NewBus(stop.get_token());
        Client shop = bus->NewClient("shop");
        Inbox<Order> orders = shop.SubscribeNewChannel(kOrder);
        RawClient(bus->NewClient("wire")).PublishData("shop/order", Refund{1});
        orders.PopFor(seconds(30), {});
      },
      "");
}

}  // namespace
}  // namespace nubrix::event
