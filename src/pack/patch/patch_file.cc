#include "pack/patch/patch_file.h"

#include <algorithm>
#include <vector>

#include "log/log.h"
#include "pack/patch_format/bsdiff.h"
#include "pack/content/content_verify.h"
#include "pack/patch/patch_fs.h"

namespace nubrix::pack {

namespace {
constexpr size_t kSkipPiece = 64 * 1024;
}  // namespace

PatchFileOutcome PatchFile(const ReadFn& patch, const MetaPatchEntry& entry, const platform::SafeDir& root,
                           ProgressReceiver* progress) {
  const std::string& dst = entry.Path;
  const std::string tmp = PatchedPath(dst);
  uint64_t consumed = 0;
  bool stream_failed = false;
  ReadFn counted = [&](std::span<uint8_t> buf) -> Result<size_t> {
    auto r = patch(buf);
    if (r.err) {
      stream_failed = true;
      return r;
    }
    consumed += r.value;
    AddMetric(progress, MetricReceived, r.value);
    return r;
  };
  auto fail = [&](const char* line, Error err) {
    IgnoreError(root.Remove(tmp), "a temporary file left behind is replaced by the next try");
    log::Error(line, err);
    return PatchFileOutcome{err, !stream_failed};
  };

  Error applied;
  {
    auto [source, serr] = root.OpenRead(dst);
    if (serr) return fail("Patch failed: %v", serr);
    // A stale temporary file, or a link planted under its name, is replaced
    // (the name, never what a link points to).
    auto [out, oerr] = root.CreateOrTruncate(tmp);
    if (oerr) return fail("Patch failed: %v", oerr);
    BsdiffInput in;
    in.source = [&source](uint64_t offset, std::span<uint8_t> buf) -> Result<size_t> {
      if (Error err = source.Seek(offset)) return err;
      return source.Read(buf);
    };
    in.source_size = entry.SourceSize;
    in.patch = counted;
    in.patch_size = entry.DiffSize;
    in.expected_new_size = static_cast<int64_t>(entry.TargetSize);
    applied = ApplyBsdiff(in, [&](std::span<const uint8_t> data) -> Error {
      if (Error err = out.Write(data)) return err;
      AddMetric(progress, MetricWritten, data.size());
      return {};
    });
    // What the patch did not use is skipped, so that the stream stands at
    // the next entry's patch.
    if (!stream_failed) {
      std::vector<uint8_t> sink(kSkipPiece);
      while (consumed < entry.DiffSize) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(sink.size(), entry.DiffSize - consumed));
        auto [n, rerr] = counted(std::span<uint8_t>(sink.data(), want));
        if (rerr) break;
        if (n == 0) {
          stream_failed = true;
          if (!applied) applied = Error("unexpected EOF");
          break;
        }
        log::Debug("Skip %d bytes", n);
      }
    }
    IgnoreError(source.Close(), "the source was only read");
    Error cerr = out.Close();
    if (!applied && cerr) applied = cerr;
  }
  if (applied) return fail("Patch failed: %v", applied);

  auto [fp, ferr] = FingerPrintIn(root, tmp);
  if (ferr) return fail("Fail match target: %v", ferr);
  if (!fp.isMatch(static_cast<int64_t>(entry.TargetSize), entry.TargetHash)) {
    IgnoreError(root.Remove(tmp), "a temporary file left behind is replaced by the next try");
    log::Error("Source file not match");
    return PatchFileOutcome{Error("Source file not match"), !stream_failed};
  }
  if (Error rerr = root.Rename(tmp, dst)) return fail("Replace source with patched failed: %v", rerr);
  IgnoreError(root.SetTimes(dst, entry.TargetTime), "file times only speed up the next check");
  return {};
}

}  // namespace nubrix::pack
