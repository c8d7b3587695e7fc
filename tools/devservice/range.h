// The Range header of a GET, reduced to what a single-range file server
// needs: ignore it, serve one slice, or refuse with 416.
#pragma once

#include <cstdint>
#include <string_view>

namespace nubrix::devservice {

struct RangeDecision {
  enum Kind {
    kWhole,          // no usable Range: 200 with the whole file
    kPartial,        // 206 with bytes [first, last]
    kUnsatisfiable,  // 416 with "bytes */size"
  };
  Kind kind = kWhole;
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
};

// Single ranges "bytes=a-b", "bytes=a-" and "bytes=-n". A header that is
// malformed, uses another unit or asks for several ranges is ignored (the
// whole file is a valid answer to those); a well-formed range that starts
// past the end, or a zero suffix, is unsatisfiable.
RangeDecision DecideRange(std::string_view header, uint64_t size);

}  // namespace nubrix::devservice
