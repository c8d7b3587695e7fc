// The topics of the game launcher (bus client `launcher`).
#pragma once

#include <cstdint>

#include "event/topic.h"
#include "game/descriptor/records.h"

namespace nubrix::topics::launcher {

// Subscribed: run a game.
inline constexpr event::Topic<nubrix::game::LaunchRequest> kRequest{"launcher/request"};
// Subscribed: stop the game of this Pid.
inline constexpr event::Topic<uint16_t> kRequestStop{"launcher/request-stop"};

// Published: the game of this Pid ended.
inline constexpr event::Topic<uint16_t> kDone{"launcher/done"};
inline constexpr event::Topic<nubrix::game::LaunchFail> kFail{"launcher/fail"};

}  // namespace nubrix::topics::launcher
