#include "base/json_depth.h"

#include <algorithm>
#include <atomic>

#include "base/gofmt.h"

namespace nubrix {
namespace {

std::atomic<size_t> g_max_depth{kDefaultJsonMaxDepth};

}  // namespace

size_t JsonMaxDepth() { return g_max_depth.load(std::memory_order_relaxed); }

void SetJsonMaxDepth(size_t depth) {
  g_max_depth.store(std::clamp(depth, kMinJsonMaxDepth, kMaxJsonMaxDepth), std::memory_order_relaxed);
}

size_t JsonNestingDepth(std::string_view text, size_t stop_after) {
  size_t depth = 0;
  size_t deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote included
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          if (deepest > stop_after) return deepest;
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

Error CheckJsonDepth(std::string_view text) {
  const size_t limit = JsonMaxDepth();
  if (JsonNestingDepth(text, limit) > limit) return Errorf("json: nesting deeper than %d", limit);
  return {};
}

}  // namespace nubrix
