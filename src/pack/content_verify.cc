#include "pack/content_verify.h"

#include <algorithm>
#include <vector>

namespace nubrix::pack {
namespace {
constexpr size_t kReadSize = 1 << 20;
}  // namespace

VerifyResult VerifyFile(const SafeDir& dir, const std::string& rel, std::span<const MetaChunk> chunks,
                        ProgressReceiver* progress, std::stop_token st) {
  VerifyResult r;
  auto [f, err] = dir.OpenRead(rel);
  if (err) {
    r.err = err;
    return r;
  }
  f.AdviseSequential();
  // One buffer per thread: the verification stage calls this for every file.
  thread_local std::vector<uint8_t> buf(kReadSize);
  Sha256 hash;
  for (const MetaChunk& c : chunks) {
    uint64_t want = c.SizeUncompressed;
    bool eof = false;
    while (want > 0) {
      if (st.stop_requested()) {
        r.err = MakeCancelError();
        return r;
      }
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
    AddMetric(progress, MetricVerified, c.SizeUncompressed);
    ++r.index;
    r.offset += c.SizeUncompressed;
  }
  return r;
}

Result<FileFingerPrint> FileFingerPrint::New(const SafeDir& dir, const std::string& rel, std::stop_token st) {
  auto [f, err] = dir.OpenRead(rel);
  if (err) {
    if (IsNotFound(err)) return Error("not found");
    return err;
  }
  FileFingerPrint fp;
  std::vector<uint8_t> buf(kReadSize);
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

}  // namespace nubrix::pack
