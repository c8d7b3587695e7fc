// Go's url.QueryEscape, for values placed into URLs and form queries.
#pragma once

#include <string>
#include <string_view>

namespace nubrix::tools {

// Blank as "+", everything but letters, digits and "-_.~" as %XX.
std::string QueryEscape(std::string_view text);

}  // namespace nubrix::tools
