// What the service was asked and what it answered, for tests to assert on
// (e.g. "the repair fetched only from the damaged chunk on").
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace nubrix::devservice {

struct LogEntry {
  uint64_t seq = 0;
  std::string method;
  std::string target;
  std::string range;  // the Range header as received
  std::string body;   // request body, cut at kMaxBody bytes
  bool body_cut = false;
  int status = 0;
  uint64_t bytes_sent = 0;  // response body bytes written
  std::string fault;        // the knob that applied, if any
  bool done = false;        // the response has ended (or the connection has)
};

class RequestLog {
 public:
  static constexpr size_t kMaxBody = 1 << 20;
  static constexpr size_t kMaxEntries = 100000;

  // Records an arriving request; returns its sequence number.
  uint64_t Begin(std::string method, std::string target, std::string range, std::string_view body,
                 std::string fault);
  void SetStatus(uint64_t seq, int status);
  void Finish(uint64_t seq, uint64_t bytes_sent);

  // Entries whose target starts with `prefix` and whose seq is above
  // `after`. Waits up to `wait` for responses still in flight to end so a
  // test that has just read a body sees its entry complete.
  std::vector<LogEntry> List(std::string_view prefix, uint64_t after, std::chrono::milliseconds wait);
  void Clear();

 private:
  LogEntry* Find(uint64_t seq);

  std::mutex mu_;  // guards entries_, next_seq_
  std::condition_variable cv_;
  std::deque<LogEntry> entries_;
  uint64_t next_seq_ = 1;
};

}  // namespace nubrix::devservice
