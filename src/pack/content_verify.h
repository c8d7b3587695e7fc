// Checking files on disk against the chunk hashes of their manifest entry.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "pack/content_progress.h"
#include "pack/content_sha256.h"
#include "pack/manifest.h"
#include "base/error.h"

namespace nubrix::pack {

struct VerifyResult {
  uint64_t index = 0;   // first chunk not intact; chunks.size() when all are
  uint64_t offset = 0;  // where that chunk starts in the file
  Error err;            // "invalid chunk hash", or why the file could not be read
};

// Hashes the file chunk by chunk; each intact chunk adds its size as
// verified bytes. A file shorter than its chunks fails at the first chunk
// it cannot fill.
VerifyResult VerifyFile(const std::string& path, std::span<const MetaChunk> chunks,
                        ProgressReceiver* progress);

// Size and whole-file hash, for comparing a file with a known state.
struct FileFingerPrint {
  int64_t size = 0;
  Digest sum{};

  // Fails with "not found" when the file does not exist.
  static Result<FileFingerPrint> New(const std::string& path);
  // Equal sizes and, for non-empty files, equal hashes.
  template <class H>
  bool isMatch(int64_t other_size, const H& hash) const {
    return size == other_size && (size == 0 || SameDigest(sum, hash));
  }
};

}  // namespace nubrix::pack
