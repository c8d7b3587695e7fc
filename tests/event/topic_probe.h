// A bus client that plays the other components in a component's tests: it
// publishes on their typed topics and keeps what the component publishes, on
// a roomy queue per watched topic, so a test reads each topic in its order.
#pragma once

#include <any>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "event/bus.h"
#include "event/topic.h"

namespace nubrix::event::testing {

class TopicProbe {
 public:
  explicit TopicProbe(Client client, size_t capacity = 256) : client_(std::move(client)), capacity_(capacity) {}

  const Client& client() const { return client_; }

  // Subscribes a queue of its own to each topic; only a watched topic can be
  // read with Next or Quiet.
  template <class... T>
  void Watch(const Topic<T>&... topics) {
    (WatchOne(topics), ...);
  }

  template <class T>
  void Publish(const Topic<T>& topic, std::type_identity_t<T> data) const {
    client_.Publish(topic, std::move(data));
  }
  void Publish(const Topic<NoData>& topic) const { client_.Publish(topic); }

  // The next event of a watched topic, if one comes within `wait`.
  template <class T>
  std::optional<T> Next(const Topic<T>& topic, std::chrono::milliseconds wait = std::chrono::seconds(5)) const {
    auto ev = Queue(topic).PopFor(wait, {});
    if (!ev) return std::nullopt;
    return std::move(ev->Data);
  }
  // True when nothing arrives on a watched topic for `wait`.
  template <class T>
  bool Quiet(const Topic<T>& topic, std::chrono::milliseconds wait = std::chrono::milliseconds(200)) const {
    return !Queue(topic).PopFor(wait, {});
  }

 private:
  template <class T>
  void WatchOne(const Topic<T>& topic) {
    Inbox<T> inbox(capacity_);
    client_.Subscribe(topic, inbox);
    queues_[std::string(topic.id())] = inbox;
  }
  template <class T>
  const Inbox<T>& Queue(const Topic<T>& topic) const {
    return std::any_cast<const Inbox<T>&>(queues_.at(std::string(topic.id())));
  }

  Client client_;
  size_t capacity_;
  // Wire name to the Inbox of the topic's payload type.
  std::map<std::string, std::any, std::less<>> queues_;
};

}  // namespace nubrix::event::testing
