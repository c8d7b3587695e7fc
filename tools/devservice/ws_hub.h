// WebSocket sessions as plain objects: the server core moves frames, the
// hub keeps what tests push and what clients sent. Later service logic
// (game commands, telemetry) plugs in as a per-path message handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nubrix::devservice {

struct WsMessage {
  enum Kind { kText, kBinary, kClose };
  Kind kind = kText;
  std::string data;
};

// One open connection. Outgoing messages queue here; the core is woken
// through the notifier it installs and drains the queue on its own thread.
class WsSession {
 public:
  WsSession(uint64_t id, std::string path) : id_(id), path_(std::move(path)) {}
  uint64_t id() const { return id_; }
  const std::string& path() const { return path_; }

  void Send(WsMessage m);
  std::deque<WsMessage> TakeOutbox();
  // Set by the core while the connection runs; cleared (under the lock)
  // before the core's event loop goes away.
  void SetNotifier(std::function<void()> notify);

 private:
  const uint64_t id_;
  const std::string path_;
  std::mutex mu_;  // guards outbox_ and notify_
  std::deque<WsMessage> outbox_;
  std::function<void()> notify_;
};

struct WsReceived {
  uint64_t seq = 0;
  uint64_t session = 0;
  std::string path;
  std::string kind;  // "open", "text", "binary", "ping", "pong", "close"
  std::string data;
};

class WsHub {
 public:
  using MessageHandler = std::function<void(WsSession&, const WsMessage&)>;

  void AddPath(const std::string& path);
  bool HasPath(const std::string& path) const;
  std::vector<std::string> Paths() const;

  std::shared_ptr<WsSession> Open(const std::string& path);
  void Closed(const std::shared_ptr<WsSession>& s);

  // Sends to every open session of `path` (or the one with `session` id).
  // With no session open the message waits for the next one on that path.
  // Returns how many sessions got it now.
  int Push(const std::string& path, uint64_t session, WsMessage m);

  void Record(const WsSession& s, std::string kind, std::string data);
  std::vector<WsReceived> Received(const std::string& path, uint64_t after) const;
  void ClearReceived();

  // 0 turns pings off.
  void SetPingInterval(const std::string& path, int ms);
  int PingInterval(const std::string& path) const;
  void SetDefaultPingInterval(int ms) { default_ping_ms_ = ms; }

  void SetHandler(const std::string& path, MessageHandler h);
  MessageHandler HandlerFor(const std::string& path) const;

  struct SessionInfo {
    uint64_t id;
    std::string path;
  };
  std::vector<SessionInfo> Sessions() const;
  void ClearPending();

 private:
  mutable std::mutex mu_;  // guards everything below but default_ping_ms_
  std::map<std::string, int> paths_;  // path -> ping interval override (-1: default)
  std::atomic<int> default_ping_ms_{0};
  std::map<uint64_t, std::shared_ptr<WsSession>> sessions_;
  std::map<std::string, std::deque<WsMessage>> pending_;
  std::map<std::string, MessageHandler> handlers_;
  std::deque<WsReceived> received_;
  uint64_t next_session_ = 1;
  uint64_t next_seq_ = 1;
};

}  // namespace nubrix::devservice
