// What a check towards a newer build leaves of the build it replaced. An
// update's patch steps delete the files the new build no longer lists; a
// check that stood in for a failed update must do the same, or every
// renamed file would stay on the disk twice.
#pragma once

#include <stop_token>
#include <string>

#include "pack/manifest.h"

namespace nubrix::distribution {

// Removes from `location` each file that `installed` lists and `target`
// does not, while it still checks against the installed build's chunks
// (whatever else carries its name stays), then the folders this empties.
// A name that the target lists in another spelling of case is kept: on a
// volume that ignores case it is the target's file. Returns how many files
// went.
size_t RemoveLeftovers(std::stop_token st, const std::string& location, const pack::Meta& installed,
                       const pack::Meta& target);

}  // namespace nubrix::distribution
