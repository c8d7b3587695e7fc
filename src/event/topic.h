// Typed topics: every topic is declared once, by the component that owns it,
// as a constant that ties its wire name to the one payload type it carries.
// Publishing, subscribing and forwarding take these constants, so a payload
// of the wrong type, or a forwarding between topics of different payloads,
// does not compile. The wire names are what the bus sees; they never change.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/chan.h"
#include "event/delivery.h"
#include "event/event.h"

namespace nubrix::event {

class Client;
class RawClient;

// The payload of topics that only signal ("quit", "search done"); on the wire
// such an event carries no data at all.
struct NoData {
  friend bool operator==(NoData, NoData) = default;
};

// A topic id ("distribution/status") and the type of its events' `Data`.
// Only a string literal (or another constant) can name a topic, so every wire
// name stays greppable in the catalogue headers.
template <class T>
class Topic {
 public:
  using Payload = T;
  consteval explicit Topic(const char* id) : id_(id) {}

  constexpr std::string_view id() const { return id_; }

 private:
  std::string_view id_;
};

// One event as a receiver sees it.
template <class T>
struct Received {
  T Data;
  std::string SenderName;
};

// A receiver's queue for events of one payload type, with the policy the
// bus follows when it is full (event/delivery.h) and the count of what it
// dropped per topic. It may serve several topics of that type (the
// manager's quit queue does); copies share the queue and the counts.
template <class T>
class Inbox {
 public:
  Inbox() = default;  // no queue; subscribe with Client::SubscribeNewChannel
  // A bounded queue: an event that finds it full is dropped and counted.
  explicit Inbox(size_t capacity) : Inbox(capacity, Overflow::kDropNewest) {}

  // Room for one value; a newer one replaces it (state topics).
  static Inbox Latest() { return Inbox(1, Overflow::kKeepLatest); }
  // Room for `capacity` events; more are dropped and counted (commands,
  // results).
  static Inbox Bounded(size_t capacity) { return Inbox(capacity, Overflow::kDropNewest); }

  Overflow overflow() const { return overflow_; }
  size_t capacity() const { return chan_->capacity(); }
  // Events of `topic` the bus dropped for this queue.
  uint64_t Dropped(const Topic<T>& topic) const { return drops_->Of(topic.id()); }
  // Events of every topic the bus dropped for this queue.
  uint64_t Dropped() const { return drops_->Total(); }

  explicit operator bool() const { return chan_ != nullptr; }
  size_t size() const { return chan_->size(); }

  std::optional<Received<T>> TryPop() const { return Open(chan_->TryPop()); }
  std::optional<Received<T>> Pop(std::stop_token st) const { return Open(chan_->Pop(st)); }
  template <class Rep, class Period>
  std::optional<Received<T>> PopFor(std::chrono::duration<Rep, Period> d, std::stop_token st) const {
    return Open(chan_->PopFor(d, st));
  }

  // Waits on this queue in `sel` beside others.
  void AddTo(Selector& sel, std::function<void(Received<T>)> handler) const {
    sel.Add<Event>(chan_, [h = std::move(handler)](Event ev) { h(Unwrap(std::move(ev))); });
  }

  // Puts an event on the queue without the bus (a loop's note to itself,
  // with no sender name), by the queue's policy; false when a bounded
  // queue is full (not counted: the caller knows).
  bool TryPush(T data) const {
    Event ev;
    if constexpr (!std::is_same_v<T, NoData>) ev.Data = std::move(data);
    if (overflow_ == Overflow::kKeepLatest) return chan_->PushReplacingOldest(std::move(ev));
    return chan_->TryPush(std::move(ev));
  }
  bool TryPush() const
    requires std::is_same_v<T, NoData>
  {
    return TryPush(NoData{});
  }

  // Two inboxes are the same when they share one queue.
  bool SameQueue(const Inbox& other) const { return chan_ == other.chan_; }

 private:
  // Only the bus's subscribe path and the tests' wire level see the
  // untyped queue.
  friend class Client;
  friend class RawClient;
  const ChanPtr<Event>& chan() const { return chan_; }
  const std::shared_ptr<DropCounts>& drops() const { return drops_; }

  Inbox(size_t capacity, Overflow overflow)
      : chan_(MakeChan<Event>(capacity)), overflow_(overflow), drops_(std::make_shared<DropCounts>()) {}

  static std::optional<Received<T>> Open(std::optional<Event> ev) {
    if (!ev) return std::nullopt;
    return Unwrap(std::move(*ev));
  }
  static Received<T> Unwrap(Event ev) {
    if constexpr (std::is_same_v<T, NoData>) {
      // Signals travel without data, as they always have on the wire.
      if (!ev.Data.has_value()) return Received<T>{NoData{}, std::move(ev.SenderName)};
    }
    T* data = std::any_cast<T>(&ev.Data);
    // Only a typed publish reaches a typed queue; anything else is a
    // programming error that must not be carried on as a default value.
    if (!data) std::terminate();
    return Received<T>{std::move(*data), std::move(ev.SenderName)};
  }

  ChanPtr<Event> chan_;
  Overflow overflow_ = Overflow::kDropNewest;
  std::shared_ptr<DropCounts> drops_;
};

}  // namespace nubrix::event
