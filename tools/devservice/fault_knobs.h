// Faults injected per route prefix, so tests can make a route slow, broken
// or lying for the next few requests and then well again.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace nubrix::devservice {

struct FaultKnob {
  std::string prefix;          // matches paths starting with it
  int delay_ms = 0;            // wait before answering
  int status = 0;              // answer with this status instead (0: off)
  int64_t close_after = -1;    // drop the connection after N body bytes
  bool ignore_range = false;   // whole file with 200 whatever Range says
  int64_t length_delta = 0;    // added to the announced Content-Length
  bool stall = false;          // send the head, then nothing
  int trickle_ms = 0;          // after `trickle_after` body bytes, one byte every N ms
  int64_t trickle_after = 0;
  std::string redirect;        // answer with a redirect (`status`, default 302) to this Location
  int64_t times = -1;          // requests it still applies to; -1: until cleared

  // Short description for the request log, e.g. "status=500 delay=200".
  std::string Describe() const;
};

Result<FaultKnob> KnobFromJson(const nlohmann::ordered_json& j);
nlohmann::ordered_json KnobToJson(const FaultKnob& k);

class FaultKnobs {
 public:
  // Replaces the knobs of the same prefix, or queues behind them with
  // `append` (so "two failures, then a slow answer" is two calls).
  void Set(FaultKnob knob, bool append);
  void Clear(std::string_view prefix);
  void ClearAll();
  std::vector<FaultKnob> List() const;

  // The knob for this request, if any: the longest matching prefix wins,
  // the first queued knob of it is used and one of its `times` is spent.
  std::optional<FaultKnob> Take(std::string_view path);

 private:
  mutable std::mutex mu_;  // guards knobs_
  std::vector<FaultKnob> knobs_;  // in order of arrival
};

}  // namespace nubrix::devservice
