// The check of one file on disk against its chunk hashes, cut into runs of
// chunks that hash on several threads at once, so that one large file
// keeps every core busy (a whole file's SHA-256 could not be split; its
// chunks each have their own hash).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "pack/content/content_file.h"
#include "pack/content/content_progress.h"
#include "pack/content/content_verify.h"
#include "pack/format/manifest.h"

namespace nubrix::pack {

class ChunkCheck {
 public:
  // Pieces of at least `piece_bytes` (whole chunks, the last one may be
  // shorter). `dir`, the chunks and `progress` must outlive the check.
  // `advise`: tell the system the file is read from start to end (worth
  // a call for a large file only). `opened`, when open, is the file read
  // from its start, for the first piece.
  ChunkCheck(const SafeDir& dir, std::string rel, std::span<const MetaChunk> chunks, uint64_t piece_bytes,
             ProgressReceiver* progress, bool advise = true, File opened = File());

  size_t Pieces() const { return starts_.size() - 1; }
  // Hashes piece `i` through a handle of its own; a piece after one that
  // failed stops early. Intact chunks count as verified bytes as soon as
  // every chunk before them is known intact.
  void RunPiece(size_t i, std::stop_token st);
  // Once every piece ran: what VerifyFile gives for the whole file.
  VerifyResult Result() const;

 private:
  struct Outcome {
    bool done = false;
    size_t intact = 0;  // chunks of the piece intact in a row
    Error err;
    bool open_failed = false;
  };
  void Report();

  const SafeDir& dir_;
  std::string rel_;
  std::span<const MetaChunk> chunks_;
  ProgressReceiver* progress_;
  bool advise_;
  File opened_;  // taken by the first piece
  std::vector<size_t> starts_;     // first chunk of each piece, then chunks.size()
  std::vector<uint64_t> offsets_;  // where each piece starts in the file
  std::atomic<size_t> first_bad_;  // lowest chunk known not intact
  std::mutex mu_;
  std::vector<Outcome> outcomes_;
  size_t reported_ = 0;  // pieces counted as verified so far
};

}  // namespace nubrix::pack
