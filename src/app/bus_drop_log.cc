#include "app/bus_drop_log.h"

#include "log/log.h"

namespace nubrix::app {

void BusDropLog::Report(std::string_view topic_id, std::string_view receiver, uint64_t total) {
  std::lock_guard lk(mu_);
  const Clock::TimePoint now = clock_->Now();
  auto [it, fresh] = lines_.try_emplace({std::string(topic_id), std::string(receiver)});
  Line& line = it->second;
  if (!fresh && now - line.at < interval_) return;
  // A receiver without counts reports 0: each report is then one event.
  const uint64_t lost = total == 0 ? 1 : total - line.logged;
  log::Debug("Bus dropped %d event(s) of %s for %s (%d in all)", lost, topic_id, receiver, total);
  line.at = now;
  line.logged = total;
}

}  // namespace nubrix::app
