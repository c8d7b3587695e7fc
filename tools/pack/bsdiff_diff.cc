#include "bsdiff_diff.h"

#include <bzlib.h>
#include <divsufsort.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <memory>
#include <thread>

#include "pack/patch_format/bsdiff.h"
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
// The search remembers how much of the target the suffixes at both ends of
// the range share with it, and compares only past the smaller of the two:
// in long repetitive stretches the suffixes share long prefixes, and
// comparing them from the start each time would cost most of the diff.
int64_t LongestMatch(const saidx_t* sa, const uint8_t* old, int64_t old_size, const uint8_t* target,
                     int64_t target_size, int64_t* pos) {
  int64_t lo = 0, hi = old_size - 1;
  int64_t lo_lcp = MatchLength(old + sa[lo], old_size - sa[lo], target, target_size);
  int64_t hi_lcp = MatchLength(old + sa[hi], old_size - sa[hi], target, target_size);
  while (hi - lo >= 2) {
    int64_t mid = lo + (hi - lo) / 2;
    int64_t off = sa[mid];
    int64_t n = std::min(old_size - off, target_size);
    int64_t k = std::min({lo_lcp, hi_lcp, n});
    k += MatchLength(old + off + k, n - k, target + k, n - k);
    if (k < n && old[off + k] < target[k]) {
      lo = mid;
      lo_lcp = k;
    } else {
      hi = mid;
      hi_lcp = k;
    }
  }
  if (lo_lcp >= hi_lcp) {
    *pos = sa[lo];
    return lo_lcp;
  }
  *pos = sa[hi];
  return hi_lcp;
}

constexpr size_t kFlush = 1 << 20;

}  // namespace

// The three bzip2 compressors at block size 9 (about 7.6 MB each).
constexpr uint64_t kCompressorMemory = 24 << 20;

uint64_t DiffMemory(uint64_t old_size, uint64_t new_size) {
  // Both files, the suffix array, and the diff and extra bytes of the
  // parts scanned ahead, waiting for the compressors (the compressed
  // blocks are small beside them), and the compressors.
  return old_size + 2 * new_size + old_size * sizeof(saidx_t) + 4 * kFlush + kCompressorMemory;
}

uint64_t WindowedDiffMemory(uint64_t window) {
  // The old window with its margins and its suffix array, the new window,
  // the scan's flush buffers and the diff compressor's queue, and the
  // compressors.
  uint64_t old_window = window + 2 * (window / 4);
  return old_window * (1 + sizeof(saidx_t)) + window + 8 * kFlush + kCompressorMemory;
}

uint64_t DiffWindowFor(uint64_t budget) {
  constexpr uint64_t kStep = 1 << 20;
  constexpr uint64_t kLeast = 1 << 20;  // below this the margins find too little
  uint64_t fixed = WindowedDiffMemory(0);
  if (budget <= fixed) return 0;
  // WindowedDiffMemory grows by 8.5 bytes a window byte, a little less
  // with the quarter rounded down: the estimate is corrected downwards.
  uint64_t w = (budget - fixed) * 2 / 17 / kStep * kStep;
  while (w >= kLeast && WindowedDiffMemory(w) > budget) w -= kStep;
  return w >= kLeast ? w : 0;
}

namespace {

// Where one part of the scan puts what it finds.
struct PartOut {
  std::vector<uint8_t> ctrl;  // raw triples
  std::function<void(std::span<const uint8_t>)> diff;
  std::function<void(std::span<const uint8_t>)> extra;
};

// Scans new[begin, end) against the old file. The part starts with the
// old position at `start_pos` and, unless it is the last part, ends by
// seeking to `next_pos`, where the next part starts.
void ScanPart(const saidx_t* sa, std::span<const uint8_t> old_span, std::span<const uint8_t> new_span,
              int64_t begin, int64_t end, int64_t start_pos, int64_t next_pos, bool last, PartOut& out) {
  const uint8_t* old = old_span.data();
  const uint8_t* neu = new_span.data();
  const int64_t old_size = static_cast<int64_t>(old_span.size());
  std::vector<uint8_t> diff_buf, extra_buf;
  auto emit = [&](int64_t add, int64_t copy, int64_t seek) {
    uint8_t t[24];
    pack::EncodeBsdiffInt(add, t);
    pack::EncodeBsdiffInt(copy, t + 8);
    pack::EncodeBsdiffInt(seek, t + 16);
    out.ctrl.insert(out.ctrl.end(), t, t + 24);
  };

  // At each point of the new file, find the longest exact match in the
  // old file; keep extending the current alignment (old = new + offset)
  // while it still explains the bytes about as well, and cut a new control
  // triple when a clearly better alignment turns up.
  int64_t scan = begin, len = 0, pos = 0;
  int64_t last_scan = begin, last_pos = start_pos, last_offset = start_pos - begin;
  while (scan < end) {
    int64_t old_score = 0;
    int64_t sc = scan += len;
    for (; scan < end; ++scan) {
      len = old_size > 0 ? LongestMatch(sa, old, old_size, neu + scan, end - scan, &pos) : 0;
      for (; sc < scan + len; ++sc) {
        if (sc + last_offset >= 0 && sc + last_offset < old_size && old[sc + last_offset] == neu[sc]) ++old_score;
      }
      if ((len == old_score && len != 0) || len > old_score + 8) break;
      if (scan + last_offset >= 0 && scan + last_offset < old_size && old[scan + last_offset] == neu[scan]) {
        --old_score;
      }
    }
    if (len == old_score && scan != end) continue;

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
    if (scan < end) {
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

    // One alignment may cover most of the file: its bytes go on a buffer
    // at a time, so the buffers never hold more than that.
    for (int64_t i = 0; i < fwd; ++i) {
      diff_buf.push_back(static_cast<uint8_t>(neu[last_scan + i] - old[last_pos + i]));
      if (diff_buf.size() >= kFlush) {
        out.diff(diff_buf);
        diff_buf.clear();
      }
    }
    const int64_t copy = (scan - back) - (last_scan + fwd);
    for (int64_t done = 0; done < copy;) {
      int64_t n = std::min<int64_t>(copy - done, static_cast<int64_t>(kFlush));
      extra_buf.insert(extra_buf.end(), neu + last_scan + fwd + done, neu + last_scan + fwd + done + n);
      done += n;
      if (extra_buf.size() >= kFlush) {
        out.extra(extra_buf);
        extra_buf.clear();
      }
    }
    const bool final_triple = scan >= end;
    const int64_t target = (final_triple && !last) ? next_pos : pos - back;
    emit(fwd, copy, target - (last_pos + fwd));
    if (diff_buf.size() >= kFlush) {
      out.diff(diff_buf);
      diff_buf.clear();
    }
    if (extra_buf.size() >= kFlush) {
      out.extra(extra_buf);
      extra_buf.clear();
    }
    last_scan = scan - back;
    last_pos = pos - back;
    last_offset = pos - scan;
  }
  if (!diff_buf.empty()) out.diff(diff_buf);
  if (!extra_buf.empty()) out.extra(extra_buf);
}

// Below this size the new file is scanned in one part.
constexpr int64_t kSplitAt = 4 << 20;

// The header and the three finished blocks.
Result<std::vector<uint8_t>> FinishPatch(Bzip2Writer& ctrl, BackgroundBzip2& diff, Bzip2Writer& extra,
                                         int64_t new_size) {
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

}  // namespace

Result<std::vector<uint8_t>> MakeBsdiff(std::span<const uint8_t> old_span, std::span<const uint8_t> new_span,
                                        int threads) {
  if (old_span.size() > kMaxDiffSource) return Error("source file too large to diff");
  const int64_t old_size = static_cast<int64_t>(old_span.size());
  const int64_t new_size = static_cast<int64_t>(new_span.size());

  std::vector<saidx_t> sa(static_cast<size_t>(std::max<int64_t>(old_size, 1)));
  if (old_size > 0 && divsufsort(old_span.data(), sa.data(), static_cast<saidx_t>(old_size)) != 0) {
    return Error("suffix sort failed");
  }

  // The new file is scanned in parts on several threads; each part after
  // the first starts where its bytes would sit in an unchanged file, and
  // the part before it ends by seeking there.
  const int parts = new_size >= kSplitAt ? std::max(1, std::min(threads, 4)) : 1;
  std::vector<int64_t> bounds;
  for (int k = 0; k <= parts; ++k) bounds.push_back(new_size * k / parts);
  auto start_of = [&](int k) { return std::min(bounds[static_cast<size_t>(k)], old_size); };

  BackgroundBzip2 diff;
  Bzip2Writer extra;
  Error extra_err;
  std::vector<PartOut> outs(static_cast<size_t>(parts));
  std::vector<std::vector<uint8_t>> later_diff(static_cast<size_t>(parts)), later_extra(static_cast<size_t>(parts));
  // The first part streams into the compressors; the others keep their
  // bytes until the parts before them are done.
  outs[0].diff = [&](std::span<const uint8_t> d) { diff.Write(std::vector<uint8_t>(d.begin(), d.end())); };
  outs[0].extra = [&](std::span<const uint8_t> d) {
    if (!extra_err) extra_err = extra.Write(d);
  };
  for (int k = 1; k < parts; ++k) {
    auto& ld = later_diff[static_cast<size_t>(k)];
    auto& le = later_extra[static_cast<size_t>(k)];
    outs[static_cast<size_t>(k)].diff = [&ld](std::span<const uint8_t> d) { ld.insert(ld.end(), d.begin(), d.end()); };
    outs[static_cast<size_t>(k)].extra = [&le](std::span<const uint8_t> d) { le.insert(le.end(), d.begin(), d.end()); };
  }
  {
    std::vector<std::jthread> workers;
    for (int k = 1; k < parts; ++k) {
      workers.emplace_back([&, k] {
        ScanPart(sa.data(), old_span, new_span, bounds[static_cast<size_t>(k)], bounds[static_cast<size_t>(k) + 1],
                 start_of(k), k + 1 < parts ? start_of(k + 1) : 0, k + 1 == parts, outs[static_cast<size_t>(k)]);
      });
    }
    ScanPart(sa.data(), old_span, new_span, bounds[0], bounds[1], 0, parts > 1 ? start_of(1) : 0, parts == 1, outs[0]);
  }
  sa = {};
  Bzip2Writer ctrl;
  for (int k = 0; k < parts; ++k) {
    if (Error err = ctrl.Write(outs[static_cast<size_t>(k)].ctrl)) return err;
    if (k > 0) {
      diff.Write(std::move(later_diff[static_cast<size_t>(k)]));
      if (!extra_err) extra_err = extra.Write(later_extra[static_cast<size_t>(k)]);
      later_extra[static_cast<size_t>(k)] = {};
    }
  }
  if (extra_err) return extra_err;
  return FinishPatch(ctrl, diff, extra, new_size);
}

Result<std::vector<uint8_t>> MakeWindowedBsdiff(const ReadAt& old_file, uint64_t old_size64, const ReadAt& new_file,
                                                uint64_t new_size64, uint64_t window) {
  if (window == 0) return Error("no memory for a diff window");
  const int64_t old_size = static_cast<int64_t>(old_size64);
  const int64_t new_size = static_cast<int64_t>(new_size64);
  const int64_t w = static_cast<int64_t>(window), margin = w / 4;
  BackgroundBzip2 diff;
  Bzip2Writer extra, ctrl;
  Error extra_err;
  // Sized once for the largest window: growing a vector would double it.
  std::vector<uint8_t> old_buf, new_buf;
  std::vector<saidx_t> sa;
  const size_t old_most = static_cast<size_t>(std::min(old_size, w + 2 * margin));
  old_buf.reserve(old_most);
  sa.reserve(std::max<size_t>(old_most, 1));
  new_buf.reserve(static_cast<size_t>(std::min(new_size, w)));
  for (int64_t a = 0; a < new_size || a == 0; a += w) {
    const int64_t b = std::min(a + w, new_size);
    const int64_t oa = std::min(old_size, std::max<int64_t>(0, a - margin));
    const int64_t ob = std::min(old_size, b + margin);
    old_buf.resize(static_cast<size_t>(ob - oa));
    new_buf.resize(static_cast<size_t>(b - a));
    if (Error err = old_file(static_cast<uint64_t>(oa), old_buf)) return err;
    if (Error err = new_file(static_cast<uint64_t>(a), new_buf)) return err;
    sa.resize(std::max<size_t>(old_buf.size(), 1));
    if (!old_buf.empty() && divsufsort(old_buf.data(), sa.data(), static_cast<saidx_t>(old_buf.size())) != 0) {
      return Error("suffix sort failed");
    }
    // Old positions are counted from the window's start; the seek that
    // ends a window leads to where the next one starts in the whole file.
    const bool last = b >= new_size;
    const int64_t start = std::min(a, old_size) - oa;
    const int64_t next = last ? 0 : std::min(b, old_size) - oa;
    PartOut out;
    out.diff = [&](std::span<const uint8_t> d) { diff.Write(std::vector<uint8_t>(d.begin(), d.end())); };
    out.extra = [&](std::span<const uint8_t> d) {
      if (!extra_err) extra_err = extra.Write(d);
    };
    ScanPart(sa.data(), old_buf, new_buf, 0, b - a, start, next, last, out);
    if (Error err = ctrl.Write(out.ctrl)) return err;
    if (extra_err) return extra_err;
    if (last) break;
  }
  old_buf = {};
  new_buf = {};
  sa = {};
  return FinishPatch(ctrl, diff, extra, new_size);
}

}  // namespace nubrix::packtool
