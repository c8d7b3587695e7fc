/*
 * Turns JSON into checked fault settings and hands them out one request at a time. KnobFromJson
 * validates and fills in defaults, Set stores the knob in the list, and Take picks one for a path,
 * spending a use and dropping the knob when it runs out. The list order is the queue order, and a
 * single mutex covers it, so choosing a knob and counting it down happen as one step.
 */
#include "fault_knobs.h"

#include <algorithm>

namespace nubrix::devservice {

std::string FaultKnob::Describe() const {
  std::string s;
  auto add = [&s](const std::string& part) {
    if (!s.empty()) s += ' ';
    s += part;
  };
  // Fields at their "off" value are left out, so a knob that injects nothing gives an empty
  // string. The prefix and the remaining times are not part of the text.
  if (delay_ms > 0) add("delay=" + std::to_string(delay_ms));
  if (status != 0) add("status=" + std::to_string(status));
  if (close_after >= 0) add("close_after=" + std::to_string(close_after));
  if (ignore_range) add("ignore_range");
  if (length_delta != 0) add("length_delta=" + std::to_string(length_delta));
  if (stall) add("stall");
  if (trickle_ms > 0) add("trickle=" + std::to_string(trickle_ms) + "ms after " + std::to_string(trickle_after));
  if (!redirect.empty()) add("redirect=" + redirect);
  return s;
}

Result<FaultKnob> KnobFromJson(const nlohmann::ordered_json& j) {
  if (!j.is_object()) return Error("knob must be a JSON object");
  FaultKnob k;
  // Missing members take the same defaults as the struct. A member of the wrong type makes value()
  // throw, which the catch turns into an Error for the caller.
  try {
    k.prefix = j.value("prefix", std::string("/"));
    k.delay_ms = j.value("delay_ms", 0);
    k.status = j.value("status", 0);
    k.close_after = j.value("close_after", int64_t{-1});
    k.ignore_range = j.value("ignore_range", false);
    k.length_delta = j.value("length_delta", int64_t{0});
    k.stall = j.value("stall", false);
    k.trickle_ms = j.value("trickle_ms", 0);
    k.trickle_after = j.value("trickle_after", int64_t{0});
    k.redirect = j.value("redirect", std::string());
    k.times = j.value("times", int64_t{-1});
  } catch (const nlohmann::ordered_json::exception& e) {
    return Error(std::string("bad knob: ") + e.what());
  }
  if (k.prefix.empty() || k.prefix[0] != '/') return Error("knob prefix must start with /");
  // Zero is refused because Take removes a knob when its count reaches 0 and treats values that
  // are not positive as unlimited.
  if (k.times == 0) return Error("knob times must be positive or -1");
  if (k.status != 0 && (k.status < 100 || k.status > 599)) return Error("knob status out of range");
  if (k.trickle_ms < 0 || k.trickle_after < 0) return Error("knob trickle values must not be negative");
  // The default must be set before the 3xx check below: a redirect without a status becomes 302
  // and passes, while a redirect with status 500 is refused.
  if (!k.redirect.empty() && k.status == 0) k.status = 302;
  if (!k.redirect.empty() && (k.status < 300 || k.status > 399)) return Error("knob redirect needs a 3xx status");
  // A line break would end the Location header early and start another one.
  if (k.redirect.find_first_of("\r\n") != std::string::npos) return Error("knob redirect must be one line");
  return k;
}

nlohmann::ordered_json KnobToJson(const FaultKnob& k) {
  return {{"prefix", k.prefix},           {"delay_ms", k.delay_ms},   {"status", k.status},
          {"close_after", k.close_after}, {"ignore_range", k.ignore_range},
          {"length_delta", k.length_delta}, {"stall", k.stall},     {"trickle_ms", k.trickle_ms},
          {"trickle_after", k.trickle_after}, {"redirect", k.redirect}, {"times", k.times}};
}

void FaultKnobs::Set(FaultKnob knob, bool append) {
  std::lock_guard lock(mu_);
  if (!append) std::erase_if(knobs_, [&](const FaultKnob& k) { return k.prefix == knob.prefix; });
  knobs_.push_back(std::move(knob));
}

void FaultKnobs::Clear(std::string_view prefix) {
  std::lock_guard lock(mu_);
  std::erase_if(knobs_, [&](const FaultKnob& k) { return k.prefix == prefix; });
}

void FaultKnobs::ClearAll() {
  std::lock_guard lock(mu_);
  knobs_.clear();
}

std::vector<FaultKnob> FaultKnobs::List() const {
  std::lock_guard lock(mu_);
  return knobs_;
}

std::optional<FaultKnob> FaultKnobs::Take(std::string_view path) {
  std::lock_guard lock(mu_);
  auto best = knobs_.end();
  for (auto it = knobs_.begin(); it != knobs_.end(); ++it) {
    if (!path.starts_with(it->prefix)) continue;
    // The strict comparison keeps the earliest knob among equal prefixes, which makes them a
    // queue. For "/distr/a", a knob on "/distr/" beats one on "/", whichever came first.
    if (best == knobs_.end() || it->prefix.size() > best->prefix.size()) best = it;
  }
  if (best == knobs_.end()) return std::nullopt;
  // Copied before the count drops, since erase would invalidate best. A knob with times 2 is
  // returned with 2, then with 1, and is gone for the third request; -1 is never counted down.
  FaultKnob used = *best;
  if (best->times > 0 && --best->times == 0) knobs_.erase(best);
  return used;
}

}  // namespace nubrix::devservice
