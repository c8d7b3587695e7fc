#include "fault_knobs.h"

#include <algorithm>

namespace nubrix::devservice {

std::string FaultKnob::Describe() const {
  std::string s;
  auto add = [&s](const std::string& part) {
    if (!s.empty()) s += ' ';
    s += part;
  };
  if (delay_ms > 0) add("delay=" + std::to_string(delay_ms));
  if (status != 0) add("status=" + std::to_string(status));
  if (close_after >= 0) add("close_after=" + std::to_string(close_after));
  if (ignore_range) add("ignore_range");
  if (length_delta != 0) add("length_delta=" + std::to_string(length_delta));
  if (stall) add("stall");
  return s;
}

Result<FaultKnob> KnobFromJson(const nlohmann::ordered_json& j) {
  if (!j.is_object()) return Error("knob must be a JSON object");
  FaultKnob k;
  try {
    k.prefix = j.value("prefix", std::string("/"));
    k.delay_ms = j.value("delay_ms", 0);
    k.status = j.value("status", 0);
    k.close_after = j.value("close_after", int64_t{-1});
    k.ignore_range = j.value("ignore_range", false);
    k.length_delta = j.value("length_delta", int64_t{0});
    k.stall = j.value("stall", false);
    k.times = j.value("times", int64_t{-1});
  } catch (const nlohmann::ordered_json::exception& e) {
    return Error(std::string("bad knob: ") + e.what());
  }
  if (k.prefix.empty() || k.prefix[0] != '/') return Error("knob prefix must start with /");
  if (k.times == 0) return Error("knob times must be positive or -1");
  if (k.status != 0 && (k.status < 100 || k.status > 599)) return Error("knob status out of range");
  return k;
}

nlohmann::ordered_json KnobToJson(const FaultKnob& k) {
  return {{"prefix", k.prefix},           {"delay_ms", k.delay_ms},   {"status", k.status},
          {"close_after", k.close_after}, {"ignore_range", k.ignore_range},
          {"length_delta", k.length_delta}, {"stall", k.stall},     {"times", k.times}};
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
    if (best == knobs_.end() || it->prefix.size() > best->prefix.size()) best = it;
  }
  if (best == knobs_.end()) return std::nullopt;
  FaultKnob used = *best;
  if (best->times > 0 && --best->times == 0) knobs_.erase(best);
  return used;
}

}  // namespace nubrix::devservice
