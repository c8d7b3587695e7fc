/*
 * Tracks WebSocket sessions, their outgoing queues and a log of received events, without doing
 * network I/O. Push and Open put messages into a session's outbox and call its notifier, and
 * TakeOutbox hands them over for sending. The hub and each session lock separately, and the hub
 * releases its lock before it sends to a session.
 */
#include "ws_hub.h"

#include <utility>

namespace nubrix::devservice {

namespace {
// Beyond this many entries the oldest is dropped.
constexpr size_t kMaxReceived = 100000;
}

void WsSession::Send(WsMessage m) {
  std::lock_guard lock(mu_);
  outbox_.push_back(std::move(m));
  // Runs with mu_ held, so the notifier must not call back into this session's Send or TakeOutbox.
  if (notify_) notify_();
}

std::deque<WsMessage> WsSession::TakeOutbox() {
  std::lock_guard lock(mu_);
  return std::exchange(outbox_, {});
}

void WsSession::SetNotifier(std::function<void()> notify) {
  std::lock_guard lock(mu_);
  notify_ = std::move(notify);
  // Messages queued before a notifier was set, as Open does with pending ones, would otherwise
  // wait for the next Send.
  if (notify_ && !outbox_.empty()) notify_();
}

void WsHub::AddPath(const std::string& path) {
  std::lock_guard lock(mu_);
  // -1 stands for the default interval. Adding a path twice keeps an interval already set.
  paths_.emplace(path, -1);
}

bool WsHub::HasPath(const std::string& path) const {
  std::lock_guard lock(mu_);
  return paths_.contains(path);
}

std::vector<std::string> WsHub::Paths() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [p, ms] : paths_) out.push_back(p);
  return out;
}

std::shared_ptr<WsSession> WsHub::Open(const std::string& path) {
  std::shared_ptr<WsSession> s;
  std::deque<WsMessage> pending;
  {
    std::lock_guard lock(mu_);
    s = std::make_shared<WsSession>(next_session_++, path);
    sessions_[s->id()] = s;
    if (auto it = pending_.find(path); it != pending_.end()) {
      // The first session to open on the path takes the whole queue, in order; later ones get none
      // of it.
      pending = std::move(it->second);
      pending_.erase(it);
    }
  }
  // Record takes mu_ itself, so it must stay outside the block above.
  Record(*s, "open", "");
  for (auto& m : pending) s->Send(std::move(m));
  return s;
}

void WsHub::Closed(const std::shared_ptr<WsSession>& s) {
  std::lock_guard lock(mu_);
  sessions_.erase(s->id());
}

int WsHub::Push(const std::string& path, uint64_t session, WsMessage m) {
  std::vector<std::shared_ptr<WsSession>> targets;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, s] : sessions_) {
      // With a session number the path is not compared; with 0 every session on the path gets the
      // message.
      if (session != 0 ? id == session : s->path() == path) targets.push_back(s);
    }
    if (targets.empty()) {
      // A close for nobody is dropped; messages wait for the next client.
      if (session == 0 && m.kind != WsMessage::kClose) pending_[path].push_back(std::move(m));
      // Queued for the path, or dropped when it was a close or meant for one session.
      return 0;
    }
  }
  // The shared pointers keep a session alive even if Closed removes it meanwhile.
  for (auto& s : targets) s->Send(m);
  return static_cast<int>(targets.size());
}

void WsHub::Record(const WsSession& s, std::string kind, std::string data) {
  std::lock_guard lock(mu_);
  received_.push_back({next_seq_++, s.id(), s.path(), std::move(kind), std::move(data)});
  if (received_.size() > kMaxReceived) received_.pop_front();
}

std::vector<WsReceived> WsHub::Received(const std::string& path, uint64_t after) const {
  std::lock_guard lock(mu_);
  std::vector<WsReceived> out;
  for (const auto& r : received_) {
    if (r.seq > after && (path.empty() || r.path == path)) out.push_back(r);
  }
  return out;
}

void WsHub::ClearReceived() {
  std::lock_guard lock(mu_);
  // next_seq_ runs on, so a reader's "after" still works after a clear.
  received_.clear();
}

void WsHub::ClearPending() {
  std::lock_guard lock(mu_);
  pending_.clear();
}

void WsHub::SetPingInterval(const std::string& path, int ms) {
  std::lock_guard lock(mu_);
  // Also adds the path if it is new.
  paths_[path] = ms;
}

int WsHub::PingInterval(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = paths_.find(path);
  // 0 is a set value and is returned as it is; only negative ones fall back.
  if (it == paths_.end() || it->second < 0) return default_ping_ms_;
  return it->second;
}

void WsHub::SetHandler(const std::string& path, MessageHandler h) {
  std::lock_guard lock(mu_);
  handlers_[path] = std::move(h);
}

WsHub::MessageHandler WsHub::HandlerFor(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = handlers_.find(path);
  // A copy, so the handler can run without the lock. It is empty when none is set, so test it
  // before calling.
  return it == handlers_.end() ? MessageHandler{} : it->second;
}

std::vector<WsHub::SessionInfo> WsHub::Sessions() const {
  std::lock_guard lock(mu_);
  std::vector<SessionInfo> out;
  for (const auto& [id, s] : sessions_) out.push_back({id, s->path()});
  return out;
}

}  // namespace nubrix::devservice
