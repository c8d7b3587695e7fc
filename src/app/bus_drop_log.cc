/*
 * Limits how often dropped bus events reach the log. Report and Flush share one table under the
 * mutex, and both log through Write, which moves the mark for the next line.
 */
#include "app/bus_drop_log.h"

#include "log/log.h"

namespace nubrix::app {

void BusDropLog::Report(std::string_view topic_id, std::string_view receiver, uint64_t total) {
  std::lock_guard lk(mu_);
  const Clock::TimePoint now = clock_->Now();
  auto [it, fresh] = lines_.try_emplace({std::string(topic_id), std::string(receiver)});
  Line& line = it->second;
  // A receiver without counts reports 0: each report is then one event.
  line.total = total == 0 ? line.total + 1 : total;
  // With a 10 s interval, totals 1 at 0 s and 5 at 3 s log 1 now and leave 4 to Flush.
  if (!fresh && now - line.at < interval_) return;
  Write(it->first, line, now);
}

void BusDropLog::Flush() {
  std::lock_guard lk(mu_);
  const Clock::TimePoint now = clock_->Now();
  for (auto& [key, line] : lines_) {
    if (line.total > line.logged && now - line.at >= interval_) Write(key, line, now);
  }
}

void BusDropLog::Write(const std::pair<std::string, std::string>& key, Line& line, Clock::TimePoint now) {
  log::Debug("Bus dropped %d event(s) of %s for %s (%d in all)", line.total - line.logged, key.first, key.second,
             line.total);
  line.at = now;
  line.logged = line.total;
}

}  // namespace nubrix::app
