// Patching one file: its BSDIFF40 patch is applied into a fresh temporary
// file beside it, which replaces the file only when its hash is the
// target hash. The destination is the old or the new file at any moment.
#pragma once

#include <string>

#include "pack/content/content_progress.h"
#include "pack/patch_format/patch_manifest.h"
#include "pack/format/record_stream.h"
#include "platform/fs/safe_dir.h"
#include "base/error.h"

namespace nubrix::pack {

struct PatchFileOutcome {
  Error err;
  // False when the patch stream itself failed (a dropped connection), so
  // that the stream no longer stands at the next entry's patch.
  bool stream_intact = true;
};

// Reads exactly entry.DiffSize bytes of `patch` (counting them as received
// bytes, and the bytes of the temporary file as written bytes), applies
// them to the file entry.Path below `root` and puts the result in place.
// On any failure the temporary file is removed and the file keeps its
// content.
PatchFileOutcome PatchFile(const ReadFn& patch, const MetaPatchEntry& entry, const platform::SafeDir& root,
                           ProgressReceiver* progress);

}  // namespace nubrix::pack
