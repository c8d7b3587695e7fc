#include "event/bus.h"

#include <cstdio>
#include <exception>
#include <random>

namespace nubrix::event {

ClientId NewClientId() {
  ClientId id;
  try {
    std::random_device rd;
    for (size_t i = 0; i < id.size(); i += 4) {
      uint32_t r = rd();
      for (size_t k = 0; k < 4; ++k) id[i + k] = static_cast<uint8_t>(r >> (8 * k));
    }
  } catch (...) {
    // Without a random source two clients could share an id and steal each
    // other's subscriptions; there is no safe fallback.
    std::terminate();
  }
  id[6] = static_cast<uint8_t>((id[6] & 0x0f) | 0x40);  // version 4
  id[8] = static_cast<uint8_t>((id[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return id;
}

std::string ClientIdString(const ClientId& id) {
  std::string s;
  s.reserve(36);
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += kHex[id[i] >> 4];
    s += kHex[id[i] & 0x0f];
  }
  return s;
}

void ControlPort::Post(ControlEvent ev) const {
  if (stop.stop_requested()) return;
  queue->Push(std::move(ev), stop);
}

Client::Client(std::shared_ptr<const ControlPort> port, std::string name)
    : port_(std::move(port)), id_(NewClientId()), name_(std::move(name)) {}

std::string Client::prepareTopicId(std::string_view topic_id) const {
  std::string out(topic_id);
  if (auto pos = out.find('$'); pos != std::string::npos) out.replace(pos, 1, name_);
  return out;
}

void Client::Post(ControlEvent ev) const {
  if (port_) port_->Post(std::move(ev));
}

void Client::SubscribeChan(std::string_view topic_id, ChanPtr<Event> channel, Overflow overflow,
                           std::shared_ptr<DropCounts> drops) const {
  Post(SubscribeMessage{id_, prepareTopicId(topic_id), std::move(channel), overflow, std::move(drops), name_});
}

void Client::UnSubscribeId(std::string_view topic_id) const {
  // The "$" rule is not applied here: only the subscribe and publish paths
  // know it, so a "$" topic must be unsubscribed by its full id.
  Post(UnSubscribeMessage{id_, std::string(topic_id)});
}

void Client::UnSubscribeAll() const { Post(UnSubscribeAllMessage{id_}); }

void Client::PublishEvent(std::string_view topic_id, Event event) const {
  event.SenderName = name_;
  Post(PublishMessage{prepareTopicId(topic_id), std::move(event)});
}

Bus::Bus(std::stop_token ctx, DropReporter on_drop)
    : control_(MakeChan<ControlEvent>(kControlCapacity)), on_drop_(std::move(on_drop)) {
  task_ = std::jthread([this](std::stop_token st) { Run(st); });
  port_ = std::make_shared<ControlPort>(ControlPort{control_, task_.get_stop_token()});
  // Registered after the task exists: the callback may run at once when the
  // context is already cancelled.
  on_ctx_stop_.emplace(std::move(ctx), std::function<void()>([this] { task_.request_stop(); }));
}

Bus::~Bus() {
  on_ctx_stop_.reset();
  task_.request_stop();
  if (task_.joinable()) task_.join();
}

Client Bus::NewClient(std::string name) const { return Client(port_, std::move(name)); }

void Bus::ConnectIds(std::string topic_id_in, std::string topic_id_out) const {
  port_->Post(ConnectMessage{std::move(topic_id_in), std::move(topic_id_out)});
}

void Bus::DisconnectIds(std::string topic_id_in, std::string topic_id_out) const {
  port_->Post(DisconnectMessage{std::move(topic_id_in), std::move(topic_id_out)});
}

void Bus::Run(std::stop_token st) {
  while (true) {
    std::optional<ControlEvent> ev = control_->Pop(st);
    // Events still queued at cancellation are not processed.
    if (!ev || st.stop_requested()) break;
    Handle(*ev);
  }
  // Later posts fail fast instead of filling a queue nobody reads.
  control_->Close();
}

void Bus::Handle(ControlEvent& ev) {
  std::visit(
      [this](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, SubscribeMessage>) {
          topics_[m.topicId].receivers[m.clientId] =
              Receiver{std::move(m.channel), m.overflow, std::move(m.drops), std::move(m.clientName)};
        } else if constexpr (std::is_same_v<M, UnSubscribeMessage>) {
          if (auto it = topics_.find(m.topicId); it != topics_.end()) it->second.receivers.erase(m.clientId);
        } else if constexpr (std::is_same_v<M, UnSubscribeAllMessage>) {
          for (auto& [_, topic] : topics_) topic.receivers.erase(m.clientId);
        } else if constexpr (std::is_same_v<M, ConnectMessage>) {
          connections_[m.topicIdIn].insert(m.topicIdOut);
        } else if constexpr (std::is_same_v<M, DisconnectMessage>) {
          if (auto it = connections_.find(m.topicIdIn); it != connections_.end()) {
            it->second.erase(m.topicIdOut);
            if (it->second.empty()) connections_.erase(it);
          }
        } else if constexpr (std::is_same_v<M, PublishMessage>) {
          Deliver(m.topicId, m.event);
          // One level deep: forwarded events are not looked up again.
          if (auto it = connections_.find(m.topicId); it != connections_.end()) {
            for (const std::string& out : it->second) {
              if (out != m.topicId) Deliver(out, m.event);
            }
          }
        }
      },
      ev);
}

void Bus::Deliver(const std::string& topic_id, const Event& ev) {
  auto it = topics_.find(topic_id);
  if (it == topics_.end()) return;
  // Never waits. A state queue makes room by forgetting its older value; any
  // other full queue (or one of capacity 0) loses the event, and says so.
  for (auto& [_, r] : it->second.receivers) {
    const bool taken =
        r.overflow == Overflow::kKeepLatest ? r.channel->PushReplacingOldest(ev) : r.channel->TryPush(ev);
    if (taken) continue;
    const uint64_t total = r.drops ? r.drops->Add(topic_id) : 0;
    if (on_drop_) on_drop_(topic_id, r.name, total);
  }
}

std::shared_ptr<Bus> NewBus(std::stop_token ctx, DropReporter on_drop) {
  return std::make_shared<Bus>(std::move(ctx), std::move(on_drop));
}

}  // namespace nubrix::event
