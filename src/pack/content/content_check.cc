#include "pack/content/content_check.h"

#include <algorithm>

namespace nubrix::pack {

ChunkCheck::ChunkCheck(const SafeDir& dir, std::string rel, std::span<const MetaChunk> chunks,
                       uint64_t piece_bytes, ProgressReceiver* progress, bool advise, File opened)
    : dir_(dir),
      rel_(std::move(rel)),
      chunks_(chunks),
      progress_(progress),
      advise_(advise),
      opened_(std::move(opened)),
      first_bad_(chunks.size()) {
  uint64_t offset = 0, in_piece = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (i == 0 || in_piece >= piece_bytes) {
      starts_.push_back(i);
      offsets_.push_back(offset);
      in_piece = 0;
    }
    in_piece += chunks[i].SizeUncompressed;
    offset += chunks[i].SizeUncompressed;
  }
  starts_.push_back(chunks.size());
  outcomes_.resize(Pieces());
}

void ChunkCheck::RunPiece(size_t i, std::stop_token st) {
  Outcome out;
  const size_t first = starts_[i];
  if (first_bad_.load() > first) {
    nubrix::Result<File> opened;
    if (i == 0 && opened_.IsOpen()) {
      opened.value = std::move(opened_);
    } else {
      opened = dir_.OpenRead(rel_);
    }
    auto& [f, err] = opened;
    if (err) {
      out.err = err;
      out.open_failed = true;
    } else if (Error serr = offsets_[i] ? f.Seek(offsets_[i]) : Error()) {
      out.err = serr;
    } else {
      if (advise_) f.AdviseSequential();
      size_t index = first;
      ChunkRun run = HashChunks(f, chunks_.subspan(first, starts_[i + 1] - first), st,
                                [&](const MetaChunk&) { return ++index < first_bad_.load(); });
      out.intact = run.intact;
      out.err = run.err;
    }
  }
  // Not intact to its end (a piece skipped after an earlier failure
  // counts as failed at its start, which the earlier failure hides).
  if (out.intact < starts_[i + 1] - first) {
    size_t bad = first + out.intact;
    size_t cur = first_bad_.load();
    while (bad < cur && !first_bad_.compare_exchange_weak(cur, bad)) {
    }
  }
  std::lock_guard lk(mu_);
  out.done = true;
  outcomes_[i] = std::move(out);
  Report();
}

// Called with mu_ held: counts the pieces that now lie in an unbroken
// intact run from the file's start.
void ChunkCheck::Report() {
  while (reported_ < Pieces() && outcomes_[reported_].done) {
    const Outcome& o = outcomes_[reported_];
    size_t first = starts_[reported_];
    for (size_t c = first; c < first + o.intact; ++c) AddMetric(progress_, MetricVerified, chunks_[c].SizeUncompressed);
    if (o.intact < starts_[reported_ + 1] - first) {
      reported_ = Pieces();  // nothing after a broken chunk counts
      return;
    }
    ++reported_;
  }
}

VerifyResult ChunkCheck::Result() const {
  VerifyResult r;
  for (size_t i = 0; i < Pieces(); ++i) {
    const Outcome& o = outcomes_[i];
    if (o.open_failed) return VerifyResult{0, 0, o.err};
    r.index = starts_[i] + o.intact;
    r.offset = offsets_[i];
    for (size_t c = starts_[i]; c < r.index; ++c) r.offset += chunks_[c].SizeUncompressed;
    if (r.index < starts_[i + 1]) {
      r.err = o.err ? o.err : Error("invalid chunk hash");
      return r;
    }
  }
  return r;
}

}  // namespace nubrix::pack
