#include "pack/path_safety.h"

namespace nubrix::pack {

bool EntryPathsIgnoreCase() { return false; }

}  // namespace nubrix::pack
