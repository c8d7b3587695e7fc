// Checking files on disk against the chunk hashes of their manifest entry.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>

#include "pack/content/content_file.h"
#include "pack/content/content_progress.h"
#include "pack/content/content_sha256.h"
#include "pack/format/manifest.h"
#include "base/error.h"

namespace nubrix::pack {

struct VerifyResult {
  uint64_t index = 0;   // first chunk not intact; chunks.size() when all are
  uint64_t offset = 0;  // where that chunk starts in the file
  Error err;            // "invalid chunk hash", why the file could not be read, or a CancelError
};

// Hashes the file `rel` below `dir` chunk by chunk; each intact chunk adds
// its size as verified bytes. A file shorter than its chunks fails at the
// first chunk it cannot fill. Only a regular file with one link is read
// (anything else fails at chunk 0). Gives way to `st` between reads, so a
// huge file never holds up a cancellation.
VerifyResult VerifyFile(const SafeDir& dir, const std::string& rel, std::span<const MetaChunk> chunks,
                        ProgressReceiver* progress, std::stop_token st = {});

// Hashes `chunks` from the current position of `f`, in order, until one
// is not intact (or the file ends inside it); `intact` counts the chunks
// before that one. `on_intact` runs after each intact chunk and may stop
// the run by returning false. `err` is "invalid chunk hash", why a read
// failed, or a CancelError when `st` stopped between reads.
struct ChunkRun {
  size_t intact = 0;
  Error err;
};
ChunkRun HashChunks(File& f, std::span<const MetaChunk> chunks, std::stop_token st,
                    const std::function<bool(const MetaChunk&)>& on_intact = {});

// Size and whole-file hash, for comparing a file with a known state.
struct FileFingerPrint {
  int64_t size = 0;
  Digest sum{};

  // Fails with "not found" when the file does not exist, and with a
  // CancelError when `st` stops while it is read.
  static Result<FileFingerPrint> New(const SafeDir& dir, const std::string& rel, std::stop_token st = {});
  // Equal sizes and, for non-empty files, equal hashes.
  template <class H>
  bool isMatch(int64_t other_size, const H& hash) const {
    return size == other_size && (size == 0 || SameDigest(sum, hash));
  }
};

// Size and SHA-256 of the rest of `f`; a CancelError when `st` stops.
Result<FileFingerPrint> HashWholeFile(File& f, std::stop_token st = {});

}  // namespace nubrix::pack
