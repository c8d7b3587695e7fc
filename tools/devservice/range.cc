#include "range.h"

#include <charconv>
#include <optional>

#include "http_types.h"

namespace nubrix::devservice {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<uint64_t> ParseNumber(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

RangeDecision DecideRange(std::string_view header, uint64_t size) {
  RangeDecision whole;
  header = Trim(header);
  size_t eq = header.find('=');
  if (eq == std::string_view::npos || !EqualsIgnoreCase(Trim(header.substr(0, eq)), "bytes")) return whole;
  std::string_view ranges = Trim(header.substr(eq + 1));
  if (ranges.find(',') != std::string_view::npos) return whole;
  size_t dash = ranges.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view a = Trim(ranges.substr(0, dash));
  std::string_view b = Trim(ranges.substr(dash + 1));

  RangeDecision out;
  if (a.empty()) {
    auto n = ParseNumber(b);
    if (!n) return whole;
    if (*n == 0 || size == 0) return {RangeDecision::kUnsatisfiable};
    out.kind = RangeDecision::kPartial;
    out.first = *n >= size ? 0 : size - *n;
    out.last = size - 1;
    return out;
  }
  auto first = ParseNumber(a);
  if (!first) return whole;
  std::optional<uint64_t> last;
  if (!b.empty()) {
    last = ParseNumber(b);
    if (!last || *last < *first) return whole;
  }
  if (*first >= size) return {RangeDecision::kUnsatisfiable};
  out.kind = RangeDecision::kPartial;
  out.first = *first;
  out.last = (!last || *last >= size) ? size - 1 : *last;
  return out;
}

}  // namespace nubrix::devservice
