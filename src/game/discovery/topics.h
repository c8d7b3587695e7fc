// The topics of game discovery (bus client `game`, a new one per search).
#pragma once

#include "event/topic.h"
#include "game/descriptor/records.h"

namespace nubrix::topics::game {

// Published: one game found (in its folder or through a launch point).
inline constexpr event::Topic<nubrix::game::Info> kFound{"game/found"};
// Published: the search has ended.
inline constexpr event::Topic<event::NoData> kSearchDone{"game/search-done"};

}  // namespace nubrix::topics::game
