#include "pack/path_safety.h"

namespace nubrix::pack {

bool EntryPathsIgnoreCase() { return false; }

std::string_view ForbiddenNameChars() { return {}; }

}  // namespace nubrix::pack
