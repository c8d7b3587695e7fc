#include "bsdiff_diff.h"

#include <bzlib.h>
#include <divsufsort.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

#include "pack/bsdiff.h"
#include "base/chan.h"

namespace nubrix::packtool {

namespace {

// A bzip2 stream being written into memory.
class Bzip2Writer {
 public:
  Bzip2Writer() { ok_ = BZ2_bzCompressInit(&bz_, 9, 0, 0) == BZ_OK; }
  ~Bzip2Writer() {
    if (ok_) BZ2_bzCompressEnd(&bz_);
  }
  Error Write(std::span<const uint8_t> data) { return data.empty() ? Error() : Pump(data, BZ_RUN); }
  Result<std::vector<uint8_t>> Finish() {
    if (Error err = Pump({}, BZ_FINISH)) return err;
    return std::move(out_);
  }

 private:
  Error Pump(std::span<const uint8_t> data, int action) {
    if (!ok_) return Error("bzip2: cannot start the compressor");
    bz_.next_in = const_cast<char*>(reinterpret_cast<const char*>(data.data()));
    bz_.avail_in = static_cast<unsigned>(data.size());
    for (;;) {
      uint8_t buf[64 * 1024];
      bz_.next_out = reinterpret_cast<char*>(buf);
      bz_.avail_out = sizeof(buf);
      int rc = BZ2_bzCompress(&bz_, action);
      out_.insert(out_.end(), buf, buf + (sizeof(buf) - bz_.avail_out));
      if (action == BZ_FINISH) {
        if (rc == BZ_STREAM_END) return {};
        if (rc != BZ_FINISH_OK) return Error("bzip2: compression failed");
      } else {
        if (rc != BZ_RUN_OK) return Error("bzip2: compression failed");
        if (bz_.avail_in == 0) return {};
      }
    }
  }

  bz_stream bz_{};
  bool ok_ = false;
  std::vector<uint8_t> out_;
};

// Compresses what it is given on a thread of its own.
class BackgroundBzip2 {
 public:
  BackgroundBzip2() : queue_(MakeChan<std::vector<uint8_t>>(4)) {
    thread_ = std::jthread([this] {
      while (auto piece = queue_->Pop({})) {
        if (!err_) err_ = writer_.Write(*piece);
      }
      if (!err_) {
        auto r = writer_.Finish();
        err_ = r.err;
        result_ = std::move(r.value);
      }
    });
  }
  ~BackgroundBzip2() {
    queue_->Close();
  }
  void Write(std::vector<uint8_t> piece) {
    if (!piece.empty()) queue_->Push(std::move(piece), {});
  }
  Result<std::vector<uint8_t>> Finish() {
    queue_->Close();
    thread_.join();
    if (err_) return err_;
    return std::move(result_);
  }

 private:
  ChanPtr<std::vector<uint8_t>> queue_;
  Bzip2Writer writer_;
  Error err_;
  std::vector<uint8_t> result_;
  std::jthread thread_;
};

int64_t MatchLength(const uint8_t* a, int64_t an, const uint8_t* b, int64_t bn) {
  int64_t n = std::min(an, bn);
  int64_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// The longest prefix of `target` found in `old`, by binary search over
// the suffix array; returns its length and sets *pos to where it starts.
int64_t LongestMatch(const saidx_t* sa, const uint8_t* old, int64_t old_size, const uint8_t* target,
                     int64_t target_size, int64_t* pos) {
  int64_t lo = 0, hi = old_size - 1;
  while (hi - lo >= 2) {
    int64_t mid = lo + (hi - lo) / 2;
    int64_t off = sa[mid];
    int64_t n = std::min(old_size - off, target_size);
    if (std::memcmp(old + off, target, static_cast<size_t>(n)) < 0) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  int64_t a = MatchLength(old + sa[lo], old_size - sa[lo], target, target_size);
  int64_t b = MatchLength(old + sa[hi], old_size - sa[hi], target, target_size);
  if (a >= b) {
    *pos = sa[lo];
    return a;
  }
  *pos = sa[hi];
  return b;
}

constexpr size_t kFlush = 1 << 20;

}  // namespace

uint64_t DiffMemory(uint64_t old_size, uint64_t new_size) {
  // Both files, the suffix array, and the diff and extra bytes on their
  // way to the compressors (the compressed blocks are small beside them).
  return old_size + new_size + old_size * sizeof(saidx_t) + 4 * kFlush + new_size / 4;
}

Result<std::vector<uint8_t>> MakeBsdiff(std::span<const uint8_t> old_span, std::span<const uint8_t> new_span) {
  if (old_span.size() > kMaxDiffSource) return Error("source file too large to diff");
  const uint8_t* old = old_span.data();
  const uint8_t* neu = new_span.data();
  const int64_t old_size = static_cast<int64_t>(old_span.size());
  const int64_t new_size = static_cast<int64_t>(new_span.size());

  std::vector<saidx_t> sa(static_cast<size_t>(std::max<int64_t>(old_size, 1)));
  if (old_size > 0 && divsufsort(old, sa.data(), static_cast<saidx_t>(old_size)) != 0) {
    return Error("suffix sort failed");
  }

  Bzip2Writer ctrl;
  BackgroundBzip2 diff;
  Bzip2Writer extra;
  std::vector<uint8_t> diff_buf, extra_buf;
  auto emit = [&](int64_t add, int64_t copy, int64_t seek) -> Error {
    uint8_t t[24];
    pack::EncodeBsdiffInt(add, t);
    pack::EncodeBsdiffInt(copy, t + 8);
    pack::EncodeBsdiffInt(seek, t + 16);
    return ctrl.Write(t);
  };

  // The scan: at each point of the new file, find the longest exact match
  // in the old file; keep extending the current alignment (old = new +
  // offset) while it still explains the bytes about as well, and cut a new
  // control triple when a clearly better alignment turns up.
  int64_t scan = 0, len = 0, pos = 0;
  int64_t last_scan = 0, last_pos = 0, last_offset = 0;
  while (scan < new_size) {
    int64_t old_score = 0;
    int64_t sc = scan += len;
    for (; scan < new_size; ++scan) {
      len = old_size > 0 ? LongestMatch(sa.data(), old, old_size, neu + scan, new_size - scan, &pos) : 0;
      for (; sc < scan + len; ++sc) {
        if (sc + last_offset < old_size && old[sc + last_offset] == neu[sc]) ++old_score;
      }
      if ((len == old_score && len != 0) || len > old_score + 8) break;
      if (scan + last_offset < old_size && old[scan + last_offset] == neu[scan]) --old_score;
    }
    if (len == old_score && scan != new_size) continue;

    // Grow the previous alignment forwards and the new one backwards as
    // far as they agree on more than half of the bytes.
    int64_t fwd = 0;
    {
      int64_t s = 0, best = 0;
      for (int64_t i = 0; last_scan + i < scan && last_pos + i < old_size;) {
        if (old[last_pos + i] == neu[last_scan + i]) ++s;
        ++i;
        if (s * 2 - i > best * 2 - fwd) {
          best = s;
          fwd = i;
        }
      }
    }
    int64_t back = 0;
    if (scan < new_size) {
      int64_t s = 0, best = 0;
      for (int64_t i = 1; scan >= last_scan + i && pos >= i; ++i) {
        if (old[pos - i] == neu[scan - i]) ++s;
        if (s * 2 - i > best * 2 - back) {
          best = s;
          back = i;
        }
      }
    }
    // Where the two overlap, split at the point that keeps most matches.
    if (last_scan + fwd > scan - back) {
      int64_t overlap = (last_scan + fwd) - (scan - back);
      int64_t s = 0, best = 0, cut = 0;
      for (int64_t i = 0; i < overlap; ++i) {
        if (neu[last_scan + fwd - overlap + i] == old[last_pos + fwd - overlap + i]) ++s;
        if (neu[scan - back + i] == old[pos - back + i]) --s;
        if (s > best) {
          best = s;
          cut = i + 1;
        }
      }
      fwd += cut - overlap;
      back -= cut;
    }

    for (int64_t i = 0; i < fwd; ++i) {
      diff_buf.push_back(static_cast<uint8_t>(neu[last_scan + i] - old[last_pos + i]));
    }
    const int64_t copy = (scan - back) - (last_scan + fwd);
    extra_buf.insert(extra_buf.end(), neu + last_scan + fwd, neu + last_scan + fwd + copy);
    if (Error err = emit(fwd, copy, (pos - back) - (last_pos + fwd))) return err;
    if (diff_buf.size() >= kFlush) {
      diff.Write(std::move(diff_buf));
      diff_buf = {};
    }
    if (extra_buf.size() >= kFlush) {
      if (Error err = extra.Write(extra_buf)) return err;
      extra_buf.clear();
    }
    last_scan = scan - back;
    last_pos = pos - back;
    last_offset = pos - scan;
  }
  diff.Write(std::move(diff_buf));
  if (Error err = extra.Write(extra_buf)) return err;
  auto [ctrl_block, cerr] = ctrl.Finish();
  if (cerr) return cerr;
  auto [diff_block, derr] = diff.Finish();
  if (derr) return derr;
  auto [extra_block, eerr] = extra.Finish();
  if (eerr) return eerr;

  std::vector<uint8_t> patch(pack::kBsdiffHeaderSize);
  std::memcpy(patch.data(), pack::kBsdiffMagic, 8);
  pack::EncodeBsdiffInt(static_cast<int64_t>(ctrl_block.size()), &patch[8]);
  pack::EncodeBsdiffInt(static_cast<int64_t>(diff_block.size()), &patch[16]);
  pack::EncodeBsdiffInt(new_size, &patch[24]);
  patch.insert(patch.end(), ctrl_block.begin(), ctrl_block.end());
  patch.insert(patch.end(), diff_block.begin(), diff_block.end());
  patch.insert(patch.end(), extra_block.begin(), extra_block.end());
  return patch;
}

}  // namespace nubrix::packtool
