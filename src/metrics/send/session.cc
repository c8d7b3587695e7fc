#include "metrics/send/session.h"

#include <charconv>
#include <mutex>

#include <nlohmann/json.hpp>

namespace nubrix::metrics {
namespace {

std::mutex& SessionMu() {
  static std::mutex mu;
  return mu;
}
ChanPtr<SessionEvent>& SessionSlot() {
  static ChanPtr<SessionEvent> q;
  return q;
}

}  // namespace

ChanPtr<SessionEvent> InitSessionQueue() {
  std::lock_guard lk(SessionMu());
  if (!SessionSlot()) SessionSlot() = MakeChan<SessionEvent>(kSessionQueueCapacity);
  return SessionSlot();
}

ChanPtr<SessionEvent> GetSessionQueue() {
  std::lock_guard lk(SessionMu());
  return SessionSlot();
}

void ResetSessionQueueForTest() {
  std::lock_guard lk(SessionMu());
  SessionSlot().reset();
}

void handleSessionEvent(std::string_view action, uint16_t pid, std::string_view sid) {
  ChanPtr<SessionEvent> q = GetSessionQueue();
  if (!q) return;
  int64_t n = 0;
  auto [p, ec] = std::from_chars(sid.data(), sid.data() + sid.size(), n);
  if (ec != std::errc() || p != sid.data() + sid.size() || (!sid.empty() && sid[0] == '+')) n = 0;
  q->TryPush(SessionEvent{std::string(action), pid, static_cast<uint64_t>(n)});
}

std::string SessionEventJson(const SessionEvent& e) {
  nlohmann::ordered_json j;
  j["action"] = e.Action;
  j["data"]["pid"] = e.Pid;
  j["data"]["sid"] = e.Sid;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace nubrix::metrics
