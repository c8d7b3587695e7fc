#include "metrics/send/send.h"

#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "log/redact.h"

namespace nubrix::metrics {
namespace {

std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}
ChanPtr<std::string>& Queue() {
  static ChanPtr<std::string> q;
  return q;
}

void Offer(std::string msg) {
  ChanPtr<std::string> q = GetSendQueue();
  // Scrubbed once more as a whole: a secret may reach a message through any
  // of its fields.
  if (q) q->TryPush(log::Redact(std::move(msg)));  // full: dropped, never waits
}

}  // namespace

ChanPtr<std::string> InitSendQueue() {
  std::lock_guard lk(Mu());
  if (!Queue()) Queue() = MakeChan<std::string>(kSendQueueCapacity);
  return Queue();
}

ChanPtr<std::string> GetSendQueue() {
  std::lock_guard lk(Mu());
  return Queue();
}

void ResetSendQueueForTest() {
  std::lock_guard lk(Mu());
  Queue().reset();
}

std::string PidEventJson(std::string_view action, uint16_t pid) {
  nlohmann::ordered_json j;
  j["action"] = std::string(action);
  j["data"]["pid"] = pid;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ErrorEventJson(std::string_view text) {
  nlohmann::ordered_json j;
  j["action"] = "error";
  j["data"]["error"] = log::Redact(std::string(text));
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Offer(std::string_view message) {
  if (!GetSendQueue()) return;
  Offer(std::string(message));
}

void SendPidAction(std::string_view action, uint16_t pid) {
  if (!GetSendQueue()) return;
  Offer(PidEventJson(action, pid));
}

void SendError(std::string_view text) {
  if (!GetSendQueue()) return;
  Offer(ErrorEventJson(text));
}

}  // namespace nubrix::metrics
