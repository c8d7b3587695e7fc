// A time stamp of the service as the player's own calendar shows it:
// "2027-01-04 17:20" in the local time zone.
#pragma once

#include <cstdint>
#include <string>

namespace nubrix::gui {

// `stamp` is Unix seconds, or milliseconds (the service sends either; a
// value past the year 5000 in seconds is read as milliseconds). "" for 0.
std::string LocalDateText(uint64_t stamp);

}  // namespace nubrix::gui
