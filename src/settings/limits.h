// Limits on what the agent takes from outside, which an administrator may
// move in the registry store (values of "Software\Nubrix\Access point",
// read once at start-up): how deeply a JSON document may nest and how large
// one frame of the remote-control or telemetry link may be.
#pragma once

#include <cstddef>

#include "base/json_depth.h"

namespace nubrix::settings {

// Commands and reports are a few kilobytes; banner lists and game lists
// stay far below this.
inline constexpr size_t kDefaultFrameMaxBytes = size_t{64} << 20;
inline constexpr size_t kMinFrameMaxBytes = size_t{64} << 10;
inline constexpr size_t kMaxFrameMaxBytes = size_t{1} << 30;

// The registry values; a missing or unreadable value is the default, one
// out of range is held to the range.
inline constexpr char kJsonMaxDepthValue[] = "cfgJsonMaxDepth";
inline constexpr char kFrameMaxBytesValue[] = "cfgFrameMaxBytes";

struct InputLimits {
  size_t json_max_depth = kDefaultJsonMaxDepth;
  size_t frame_max_bytes = kDefaultFrameMaxBytes;
};

InputLimits LoadInputLimits();

}  // namespace nubrix::settings
