// Whether this session has a display the interface can open.
#pragma once

#include <string>

namespace nubrix::gui {

// "" when a display can be opened; otherwise why not, for the log.
std::string DisplayUnavailableReason();

}  // namespace nubrix::gui
