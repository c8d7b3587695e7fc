// Whether a file on disk is still the one a manifest entry names, before a
// folder the agent did not make itself is adopted as a game or has files
// deleted: planted or unrelated files never count as the game's.
#pragma once

#include <stop_token>

#include "pack/content/content_file.h"
#include "pack/format/manifest.h"
#include "base/error.h"

namespace nubrix::pack {

// No error when the entry's file below `dir` is a regular file with one
// link whose size and chunk hashes agree with the entry. Otherwise why not:
// the stat or open error (a missing file is one, IsNotFound), "size
// differs", "invalid chunk hash", or a CancelError when `st` stopped.
Error MatchEntry(const SafeDir& dir, const MetaEntry& entry, std::stop_token st = {});

// MatchEntry for every entry of `meta`, in order; the first mismatch, with
// the entry's path in front of the reason.
Error MatchAll(const SafeDir& dir, const Meta& meta, std::stop_token st = {});

}  // namespace nubrix::pack
