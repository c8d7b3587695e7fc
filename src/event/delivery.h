// What a receiver's queue does with an event that finds it full, and the
// count of what it lost. Every subscription names its policy, so no queue
// loses events without saying so.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace nubrix::event {

enum class Overflow {
  // A queue of state: only the newest value matters, so it replaces the
  // one still queued. Nothing is lost that a receiver could miss.
  kKeepLatest,
  // A queue of commands or results: an event that finds it full is
  // dropped, and the drop is counted for its topic.
  kDropNewest,
};

// Drops per topic of one receiver's queue. The bus task writes; anyone
// (a test, a status line) may read.
class DropCounts {
 public:
  // Counts one drop of `topic_id`; returns that topic's new total.
  uint64_t Add(std::string_view topic_id) {
    std::lock_guard lk(mu_);
    auto it = counts_.find(topic_id);
    if (it == counts_.end()) it = counts_.emplace(std::string(topic_id), 0).first;
    return ++it->second;
  }
  uint64_t Of(std::string_view topic_id) const {
    std::lock_guard lk(mu_);
    auto it = counts_.find(topic_id);
    return it == counts_.end() ? 0 : it->second;
  }
  uint64_t Total() const {
    std::lock_guard lk(mu_);
    uint64_t n = 0;
    for (const auto& [_, c] : counts_) n += c;
    return n;
  }

 private:
  mutable std::mutex mu_;  // guards counts_
  std::map<std::string, uint64_t, std::less<>> counts_;
};

// Told of every drop on the bus task: the topic, the receiving client's
// name and that (topic, receiver)'s total so far. It must return at once;
// it is where drops reach the log (the bus itself knows no log).
using DropReporter = std::function<void(std::string_view topic_id, std::string_view receiver, uint64_t total)>;

}  // namespace nubrix::event
