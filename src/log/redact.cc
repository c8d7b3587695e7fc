#include "log/redact.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace nubrix::log {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // "…"
constexpr size_t kKeptPrefix = 4;

struct Registry {
  std::mutex mu;  // guards order and the snapshot pointer
  // Registration order, oldest first; bounded by kMaxSecrets.
  std::vector<std::string> order;
  // What the scrubbers read: longest first, so a secret that contains
  // another is replaced whole. Swapped, never changed in place, so a
  // scrubber holds the lock only to copy the pointer.
  std::shared_ptr<const std::vector<std::string>> snapshot = std::make_shared<std::vector<std::string>>();
  // Read without the lock on every log line.
  std::atomic<bool> any{false};
};

Registry& Reg() {
  static Registry* reg = new Registry();  // lives to the very end, like the logger
  return *reg;
}

void Publish(Registry& r) {
  auto sorted = std::make_shared<std::vector<std::string>>(r.order);
  std::stable_sort(sorted->begin(), sorted->end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  r.any.store(!sorted->empty());
  r.snapshot = std::move(sorted);
}

std::string Hex(std::string_view bytes, const char* digits) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

}  // namespace

void AddSecret(std::string_view secret) {
  if (secret.size() < kMinSecretSize) return;
  Registry& r = Reg();
  std::lock_guard lk(r.mu);
  auto it = std::find(r.order.begin(), r.order.end(), secret);
  if (it != r.order.end()) {
    // Seen again: it is current, so it moves to the young end.
    std::rotate(it, it + 1, r.order.end());
    return;
  }
  if (r.order.size() == kMaxSecrets) r.order.erase(r.order.begin());
  r.order.emplace_back(secret);
  Publish(r);
}

void AddSecretBytes(std::string_view bytes) {
  AddSecret(Hex(bytes, "0123456789abcdef"));
  AddSecret(Hex(bytes, "0123456789ABCDEF"));
}

void ForgetSecret(std::string_view secret) {
  Registry& r = Reg();
  std::lock_guard lk(r.mu);
  auto it = std::find(r.order.begin(), r.order.end(), secret);
  if (it == r.order.end()) return;
  r.order.erase(it);
  Publish(r);
}

bool HasSecrets() { return Reg().any.load(std::memory_order_acquire); }

std::string RedactedForm(std::string_view secret) {
  std::string out(secret.substr(0, kKeptPrefix));
  out += kEllipsis;
  return out;
}

std::string Redact(std::string text) {
  std::shared_ptr<const std::vector<std::string>> secrets;
  {
    Registry& r = Reg();
    std::lock_guard lk(r.mu);
    secrets = r.snapshot;
  }
  if (secrets->empty()) return text;
  for (const std::string& s : *secrets) {
    size_t pos = text.find(s);
    if (pos == std::string::npos) continue;
    const std::string redacted = RedactedForm(s);
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (; pos != std::string::npos; pos = text.find(s, from)) {
      out.append(text, from, pos - from);
      out += redacted;
      from = pos + s.size();
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
  }
  return text;
}

Secret::Secret(std::string value) : value_(std::move(value)) { AddSecret(value_); }

void ClearSecretsForTest() {
  Registry& r = Reg();
  std::lock_guard lk(r.mu);
  r.order.clear();
  Publish(r);
}

}  // namespace nubrix::log
