// What the agent may leave in a game folder when it is killed in the middle
// of a task, and the files of another build that no longer belong there.
// Both are recognised strictly: the agent's temporary files by their names
// next to a manifest's entries, another build's files by that build's
// manifest (path, size and every chunk's digest), so a player's own file
// is never taken for one of them.
#pragma once

#include <stop_token>

#include "pack/format/manifest.h"
#include "platform/fs/safe_dir.h"

namespace nubrix::distribution {

// Removes the temporary files the agent writes beside the entries of
// `entries` and beside its own files (a patch's "<file>.patched", a
// replaced file's "<file>.nbrx-new") and the staging folder of a patch's
// recovery. Returns how many it removed.
size_t RemoveAgentLeftovers(const platform::SafeDir& root, const pack::MetaEntries& entries);

// Removes each entry of `other` that `keep` does not list and that is
// still exactly what `other` describes, then the folders that leaves empty
// (never one that holds anything else). A name that `keep` lists in
// another spelling of case stays: on a volume that ignores case it is the
// kept build's file. Returns how many files it removed.
size_t RemoveFilesOfOtherBuild(const platform::SafeDir& root, const pack::MetaEntries& other,
                               const pack::MetaEntries& keep, std::stop_token st);

}  // namespace nubrix::distribution
