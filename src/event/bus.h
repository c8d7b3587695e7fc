// The in-process publish/subscribe hub between components. One bus task owns
// every table; clients only post control events into a bounded queue, so a
// component never waits for another. A full receiver queue follows its own
// policy (event/delivery.h): a state queue keeps the newest value, any
// other loses the event, and the loss is counted and reported.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>

#include "event/delivery.h"
#include "event/event.h"
#include "event/topic.h"
#include "base/chan.h"

namespace nubrix::event {

// A client's random version-4 UUID.
using ClientId = std::array<uint8_t, 16>;

// Draws a random version-4 UUID; a failing system random source is a fault.
ClientId NewClientId();
// The 36-character lower-case text form.
std::string ClientIdString(const ClientId& id);

inline constexpr size_t kControlCapacity = 100;

struct SubscribeMessage {
  ClientId clientId;
  std::string topicId;
  ChanPtr<Event> channel;
  // How the queue takes an event it has no room for, where its drops are
  // counted (none: not counted) and whom the drop report names.
  Overflow overflow = Overflow::kDropNewest;
  std::shared_ptr<DropCounts> drops;
  std::string clientName;
};
struct UnSubscribeMessage {
  ClientId clientId;
  std::string topicId;
};
struct UnSubscribeAllMessage {
  ClientId clientId;
};
struct ConnectMessage {
  std::string topicIdIn;
  std::string topicIdOut;
};
struct DisconnectMessage {
  std::string topicIdIn;
  std::string topicIdOut;
};
struct PublishMessage {
  std::string topicId;
  Event event;
};

// The variant's index is the control event's type (0 subscribe ... 5
// publish), so a message can never carry the wrong record for its type.
using ControlEvent = std::variant<SubscribeMessage, UnSubscribeMessage, UnSubscribeAllMessage,
                                  ConnectMessage, DisconnectMessage, PublishMessage>;

// What clients hold of the bus: the way in, and the bus's own stop token so
// that no post blocks once the bus has stopped.
struct ControlPort {
  ChanPtr<ControlEvent> queue;
  std::stop_token stop;

  // Blocks only while the queue is full, and never after the bus stopped.
  void Post(ControlEvent ev) const;
};

// The wire level (text ids, untyped events) for the bus's own tests.
class RawClient;

// A component's handle on the bus. Every operation takes the typed topics of
// the catalogue (event/topic.h), so the payload type is checked where the
// code is written, not where the event arrives.
class Client {
 public:
  Client() = default;  // detached; every operation is a no-op
  Client(std::shared_ptr<const ControlPort> port, std::string name);

  const std::string& name() const { return name_; }
  const ClientId& id() const { return id_; }

  template <class T>
  void Publish(const Topic<T>& topic, std::type_identity_t<T> data) const {
    Event e;
    e.Data = std::move(data);
    PublishEvent(topic.id(), std::move(e));
  }
  // A signal travels without data, as it always has on the wire.
  void Publish(const Topic<NoData>& topic) const { PublishEvent(topic.id(), Event{}); }

  // `inbox` may already serve other topics of the same payload type.
  template <class T>
  void Subscribe(const Topic<T>& topic, const Inbox<T>& inbox) const {
    SubscribeChan(topic.id(), inbox.chan(), inbox.overflow(), inbox.drops());
  }
  // Subscribes on a fresh bounded queue with room for one event.
  template <class T>
  Inbox<T> SubscribeNewChannel(const Topic<T>& topic) const {
    Inbox<T> inbox(1);
    Subscribe(topic, inbox);
    return inbox;
  }
  template <class T>
  void UnSubscribe(const Topic<T>& topic) const {
    UnSubscribeId(topic.id());
  }
  void UnSubscribeAll() const;

 private:
  friend class RawClient;

  // The first "$" in `topic_id` becomes the client's name.
  std::string prepareTopicId(std::string_view topic_id) const;
  void SubscribeChan(std::string_view topic_id, ChanPtr<Event> channel,
                     Overflow overflow = Overflow::kDropNewest, std::shared_ptr<DropCounts> drops = nullptr) const;
  // No "$" rule here: a "$" topic is unsubscribed by its full id.
  void UnSubscribeId(std::string_view topic_id) const;
  void PublishEvent(std::string_view topic_id, Event event) const;
  void Post(ControlEvent ev) const;

  std::shared_ptr<const ControlPort> port_;
  ClientId id_{};
  std::string name_;
};

class Bus {
 public:
  // Starts the bus task; it ends when `ctx` stops or the bus is destroyed.
  // `on_drop` (optional) hears of every event a full queue lost.
  explicit Bus(std::stop_token ctx, DropReporter on_drop = {});
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  Client NewClient(std::string name) const;
  // Forwards every event of `in` to the receivers of `out` as well; both
  // carry the same payload type.
  template <class T>
  void Connect(const Topic<T>& in, const Topic<T>& out) const {
    ConnectIds(std::string(in.id()), std::string(out.id()));
  }
  template <class T>
  void Disconnect(const Topic<T>& in, const Topic<T>& out) const {
    DisconnectIds(std::string(in.id()), std::string(out.id()));
  }

 private:
  friend class RawClient;

  // Full topic ids; no "$" rule here.
  void ConnectIds(std::string topic_id_in, std::string topic_id_out) const;
  void DisconnectIds(std::string topic_id_in, std::string topic_id_out) const;

  struct Receiver {
    ChanPtr<Event> channel;
    Overflow overflow = Overflow::kDropNewest;
    std::shared_ptr<DropCounts> drops;
    std::string name;
  };
  struct Topic {
    std::map<ClientId, Receiver> receivers;
  };

  void Run(std::stop_token st);
  void Handle(ControlEvent& ev);
  void Deliver(const std::string& topic_id, const Event& ev);

  // Owned by the bus task only.
  std::map<std::string, Topic, std::less<>> topics_;
  std::map<std::string, std::set<std::string>, std::less<>> connections_;

  ChanPtr<ControlEvent> control_;
  DropReporter on_drop_;
  std::shared_ptr<ControlPort> port_;
  std::jthread task_;
  std::optional<std::stop_callback<std::function<void()>>> on_ctx_stop_;
};

std::shared_ptr<Bus> NewBus(std::stop_token ctx, DropReporter on_drop = {});

}  // namespace nubrix::event
