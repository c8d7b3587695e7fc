// Checking files on disk against the chunk hashes of their manifest entry.
#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>

#include "pack/content_file.h"
#include "pack/content_progress.h"
#include "pack/content_sha256.h"
#include "pack/manifest.h"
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

}  // namespace nubrix::pack
