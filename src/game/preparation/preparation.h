// Preparation of a game folder before a launch: the trees under nbrx-cfg
// that the chosen variant and the player's language need are copied over
// the folder, and what was copied for which build is remembered so the
// next launch skips the copy when nothing changed.
#pragma once

#include <string>

#include "base/error.h"
#include "game/descriptor/descriptor.h"

namespace nubrix::game {

// The language folder name from a pattern with "{LC}" (the locale) and
// "{LANG}" (its first two characters, or the whole locale when shorter).
std::string ResolveLocalePattern(const std::string& pattern, const std::string& locale);

// Errors: "fail init", "fail configure launch", "fail configure locale".
Error Init(const std::string& location, const std::string& build_id, const LaunchConfig& config,
           const ExecArgs& args);

}  // namespace nubrix::game
