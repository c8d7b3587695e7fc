// The bus's drops in the log: one debug line for the first event a queue
// loses on a topic, then at most one line per interval for that (topic,
// receiver), carrying how many were lost since the last line. A burst of
// lost commands thus shows up without flooding the log; Flush, called once
// an interval, writes what a burst's tail left unlogged.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "event/delivery.h"

namespace nubrix::app {

class BusDropLog {
 public:
  static constexpr auto kInterval = std::chrono::seconds(10);

  explicit BusDropLog(std::shared_ptr<Clock> clock, Clock::Duration interval = kInterval)
      : clock_(std::move(clock)), interval_(interval) {}

  // Called on the bus task for every drop; returns at once.
  void Report(std::string_view topic_id, std::string_view receiver, uint64_t total);
  // Logs the drops not yet logged whose last line is an interval old.
  void Flush();

  // The reporter to hand to the bus; `log` must outlive the bus.
  static event::DropReporter For(BusDropLog& log) {
    return [&log](std::string_view topic, std::string_view receiver, uint64_t total) {
      log.Report(topic, receiver, total);
    };
  }

 private:
  struct Line {
    Clock::TimePoint at{};
    uint64_t logged = 0;  // the total the last line carried
    uint64_t total = 0;   // the total last reported
  };
  // With mu_ held.
  void Write(const std::pair<std::string, std::string>& key, Line& line, Clock::TimePoint now);

  std::shared_ptr<Clock> clock_;
  Clock::Duration interval_;
  std::mutex mu_;  // guards lines_
  std::map<std::pair<std::string, std::string>, Line> lines_;
};

}  // namespace nubrix::app
