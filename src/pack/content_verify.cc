#include "pack/content_verify.h"

#include <algorithm>
#include <vector>

#include "pack/content_file.h"

namespace nubrix::pack {
namespace {
constexpr size_t kReadSize = 1 << 20;
}  // namespace

VerifyResult VerifyFile(const std::string& path, std::span<const MetaChunk> chunks,
                        ProgressReceiver* progress) {
  VerifyResult r;
  auto [f, err] = File::OpenRead(path);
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

Result<FileFingerPrint> FileFingerPrint::New(const std::string& path) {
  auto [f, err] = File::OpenRead(path);
  if (err) {
    if (FileSize(path).err.Is<NotFoundError>()) return Error("not found");
    return err;
  }
  FileFingerPrint fp;
  std::vector<uint8_t> buf(kReadSize);
  Sha256 hash;
  for (;;) {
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
