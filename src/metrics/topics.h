// The topics of the telemetry connection (bus client `metrics`); it
// subscribes to nothing.
#pragma once

#include <string>

#include "event/topic.h"

namespace nubrix::topics::metrics {

// Published: whether the link is up.
inline constexpr event::Topic<bool> kState{"metrics/state"};
// Published: one received text frame.
inline constexpr event::Topic<std::string> kReceived{"metrics/received"};

}  // namespace nubrix::topics::metrics
