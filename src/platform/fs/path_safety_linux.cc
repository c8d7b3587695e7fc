#include "platform/fs/path_safety.h"

namespace nubrix::pack {

bool EntryPathsIgnoreCase() { return false; }

std::string_view ForbiddenNameChars() { return {}; }

// PATH_MAX counts the terminating NUL.
size_t MaxEntryPathBytes() { return 4095; }

std::string_view PlatformNameProblem(std::string_view) { return {}; }

}  // namespace nubrix::pack
