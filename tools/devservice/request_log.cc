#include "request_log.h"

#include <algorithm>

namespace nubrix::devservice {

uint64_t RequestLog::Begin(std::string method, std::string target, std::string range, std::string_view body,
                           std::string fault) {
  std::lock_guard lock(mu_);
  LogEntry e;
  e.seq = next_seq_++;
  e.method = std::move(method);
  e.target = std::move(target);
  e.range = std::move(range);
  e.body_cut = body.size() > kMaxBody;
  e.body = std::string(body.substr(0, kMaxBody));
  e.fault = std::move(fault);
  entries_.push_back(std::move(e));
  if (entries_.size() > kMaxEntries) entries_.pop_front();
  return entries_.back().seq;
}

LogEntry* RequestLog::Find(uint64_t seq) {
  // Entries are sorted by seq; most lookups hit the tail.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), seq,
                             [](const LogEntry& e, uint64_t s) { return e.seq < s; });
  return it != entries_.end() && it->seq == seq ? &*it : nullptr;
}

void RequestLog::SetStatus(uint64_t seq, int status) {
  std::lock_guard lock(mu_);
  if (auto* e = Find(seq)) e->status = status;
}

void RequestLog::Finish(uint64_t seq, uint64_t bytes_sent) {
  {
    std::lock_guard lock(mu_);
    if (auto* e = Find(seq)) {
      e->bytes_sent = bytes_sent;
      e->done = true;
    }
  }
  cv_.notify_all();
}

std::vector<LogEntry> RequestLog::List(std::string_view prefix, uint64_t after, std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  auto matches = [&](const LogEntry& e) { return e.seq > after && std::string_view(e.target).starts_with(prefix); };
  cv_.wait_for(lock, wait, [&] {
    return std::none_of(entries_.begin(), entries_.end(), [&](const LogEntry& e) { return matches(e) && !e.done; });
  });
  std::vector<LogEntry> out;
  for (const auto& e : entries_) {
    if (matches(e)) out.push_back(e);
  }
  return out;
}

void RequestLog::Clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

}  // namespace nubrix::devservice
