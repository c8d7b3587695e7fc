/*
 * Reads files front to back and hashes them, either chunk by chunk against a manifest or as a
 * whole. VerifyFile opens the file and leaves the loop to HashChunks, whose callback adds up the
 * offset at which the first bad chunk starts. FileFingerPrint::New opens it the same way and calls
 * HashWholeFile. Both loops use the calling thread's buffer and look at the stop token before each
 * read.
 */
#include "pack/content/content_verify.h"

#include <algorithm>
#include <vector>

namespace nubrix::pack {
namespace {
constexpr size_t kReadSize = 1 << 20;

// One buffer per thread: the checking threads call this for every file.
std::vector<uint8_t>& ReadBuffer() {
  thread_local std::vector<uint8_t> buf(kReadSize);
  return buf;
}
}  // namespace

ChunkRun HashChunks(File& f, std::span<const MetaChunk> chunks, std::stop_token st,
                    const std::function<bool(const MetaChunk&)>& on_intact) {
  ChunkRun r;
  std::vector<uint8_t>& buf = ReadBuffer();
  Sha256 hash;
  for (const MetaChunk& c : chunks) {
    uint64_t want = c.SizeUncompressed;
    bool eof = false;
    while (want > 0) {
      if (st.stop_requested()) {
        r.err = MakeCancelError();
        return r;
      }
      // Capped at what the chunk still lacks, so the next chunk starts at its own first byte: 2.5
      // MiB takes reads of at most 1, 1 and 0.5 MiB.
      size_t n = static_cast<size_t>(std::min<uint64_t>(want, buf.size()));
      auto [got, rerr] = f.Read(std::span<uint8_t>(buf.data(), n));
      if (rerr) {
        r.err = rerr;
        return r;
      }
      if (got == 0) {
        eof = true;
        break;
      }
      hash.Update(std::span<const uint8_t>(buf.data(), got));
      want -= got;
    }
    Digest d = hash.Finish();
    if (eof || !SameDigest(d, c.Hash)) {
      r.err = Error("invalid chunk hash");
      return r;
    }
    ++r.intact;
    if (on_intact && !on_intact(c)) return r;
  }
  // Reached when every chunk matched, or when there were none; whatever follows the last chunk in
  // the file is not read.
  return r;
}

VerifyResult VerifyFile(const SafeDir& dir, const std::string& rel, std::span<const MetaChunk> chunks,
                        ProgressReceiver* progress, std::stop_token st) {
  VerifyResult r;
  auto [f, err] = dir.OpenRead(rel);
  if (err) {
    r.err = err;
    return r;
  }
  f.AdviseSequential();
  ChunkRun run = HashChunks(f, chunks, st, [&](const MetaChunk& c) {
    AddMetric(progress, MetricVerified, c.SizeUncompressed);
    // With chunks of 4 MiB and the fourth one damaged, offset ends at 12 MiB and index at 3.
    r.offset += c.SizeUncompressed;
    return true;
  });
  r.index = run.intact;
  r.err = run.err;
  return r;
}

Result<FileFingerPrint> HashWholeFile(File& f, std::stop_token st) {
  std::vector<uint8_t>& buf = ReadBuffer();
  FileFingerPrint fp;
  Sha256 hash;
  for (;;) {
    if (st.stop_requested()) return MakeCancelError();
    auto [n, rerr] = f.Read(buf);
    if (rerr) return rerr;
    if (n == 0) break;
    hash.Update(std::span<const uint8_t>(buf.data(), n));
    fp.size += static_cast<int64_t>(n);
  }
  fp.sum = hash.Finish();
  return fp;
}

Result<FileFingerPrint> FileFingerPrint::New(const SafeDir& dir, const std::string& rel, std::stop_token st) {
  auto [f, err] = dir.OpenRead(rel);
  if (err) {
    if (IsNotFound(err)) return Error("not found");
    return err;
  }
  f.AdviseSequential();
  return HashWholeFile(f, st);
}

}  // namespace nubrix::pack
