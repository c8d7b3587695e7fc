// The bus at the level of wire names and untyped events: the "$" rule,
// queues of any capacity, forwardings by name, one queue for topics of
// different payload types. Only tests use it: to check the bus itself, to
// check wire names apart from the typed constants, and to watch the order
// of events across topics.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/chan.h"
#include "event/bus.h"

namespace nubrix::event {

class RawClient {
 public:
  explicit RawClient(Client client) : c_(std::move(client)) {}

  const Client& client() const { return c_; }
  const std::string& name() const { return c_.name(); }
  std::string prepareTopicId(std::string_view topic_id) const { return c_.prepareTopicId(topic_id); }

  void Subscribe(std::string_view topic_id, ChanPtr<Event> channel) const { c_.SubscribeChan(topic_id, channel); }
  // Subscribes on a fresh queue with room for one event.
  ChanPtr<Event> SubscribeNewChannel(std::string_view topic_id) const {
    auto ch = MakeChan<Event>(1);
    Subscribe(topic_id, ch);
    return ch;
  }
  // No "$" rule here: a "$" topic is unsubscribed by its full id.
  void UnSubscribe(std::string_view topic_id) const { c_.UnSubscribeId(topic_id); }
  void UnSubscribeAll() const { c_.UnSubscribeAll(); }
  void Publish(std::string_view topic_id, Event event = {}) const { c_.PublishEvent(topic_id, std::move(event)); }
  template <class T>
  void PublishData(std::string_view topic_id, T data) const {
    Event e;
    e.Data = std::move(data);
    Publish(topic_id, std::move(e));
  }

  // The untyped queue behind a typed one.
  template <class T>
  static const ChanPtr<Event>& QueueOf(const Inbox<T>& inbox) {
    return inbox.chan();
  }

  static void Connect(const Bus& bus, std::string in, std::string out) { bus.ConnectIds(std::move(in), std::move(out)); }
  static void Disconnect(const Bus& bus, std::string in, std::string out) {
    bus.DisconnectIds(std::move(in), std::move(out));
  }

 private:
  Client c_;
};

}  // namespace nubrix::event
