// Argument templates of launch programs: "{SID}", "{PID}", "{LC}",
// "{LANG}" and "{BRANCH}" are replaced element by element.
#pragma once

#include <string>
#include <vector>

#include "game/descriptor.h"

namespace nubrix::game {

// Every placeholder, the session id included.
std::vector<std::string> prepareMainArguments(const std::vector<std::string>& arguments, const ExecArgs& args);
// All but "{SID}": pre- and post-launch programs never see the session.
std::vector<std::string> preparePrePostArguments(const std::vector<std::string>& arguments, const ExecArgs& args);

// The elements joined with single spaces, unquoted: an element holding a
// space reaches the program as two arguments.
std::string JoinArguments(const std::vector<std::string>& arguments);

}  // namespace nubrix::game
