#include "pack/path_safety.h"

namespace nubrix::pack {

bool EntryPathsIgnoreCase() { return true; }

}  // namespace nubrix::pack
