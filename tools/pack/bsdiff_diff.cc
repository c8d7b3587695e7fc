#include "bsdiff_diff.h"

#include <divsufsort.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <memory>
#include <thread>

#include "base/chan.h"
#include "byte_runs.h"
#include "bzip2_writer.h"
#include "old_window.h"
#include "pack/patch_format/bsdiff.h"
#include "parallel_bzip2.h"

namespace nubrix::packtool {

namespace {

// Compresses what it is given on a thread of its own, into `sink`.
class BackgroundBzip2 {
 public:
  explicit BackgroundBzip2(ByteSink sink) : queue_(MakeChan<std::vector<uint8_t>>(4)), writer_(0, std::move(sink)) {
    thread_ = std::jthread([this] {
      while (auto piece = queue_->Pop({})) {
        if (!err_) err_ = writer_.Write(*piece);
      }
      if (!err_) err_ = writer_.Finish().err;
    });
  }
  ~BackgroundBzip2() {
    queue_->Close();
  }
  void Write(std::vector<uint8_t> piece) {
    if (!piece.empty()) queue_->Push(std::move(piece), {});
  }
  Error Finish() {
    queue_->Close();
    thread_.join();
    return err_;
  }

 private:
  ChanPtr<std::vector<uint8_t>> queue_;
  Bzip2Writer writer_;
  Error err_;  // written by the thread until it is joined
  std::jthread thread_;
};

// The longest prefix of `target` found in `old`, by binary search over
// the suffix array; returns its length and sets *pos to where it starts.
// The search remembers how much of the target the suffixes at both ends of
// the range share with it, and compares only past the smaller of the two:
// in long repetitive stretches the suffixes share long prefixes, and
// comparing them from the start each time would cost most of the diff.
// Byte by byte: in the search most comparisons end at the first byte, on
// a line of the old file just fetched from memory, and a word-wide compare
// only adds to that wait.
int64_t PrefixLength(const uint8_t* a, const uint8_t* b, int64_t n) {
  int64_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

int64_t LongestMatch(const saidx_t* sa, const uint8_t* old, int64_t old_size, const uint8_t* target,
                     int64_t target_size, int64_t* pos) {
  int64_t lo = 0, hi = old_size - 1;
  int64_t lo_lcp = PrefixLength(old + sa[lo], target, std::min(old_size - sa[lo], target_size));
  int64_t hi_lcp = PrefixLength(old + sa[hi], target, std::min(old_size - sa[hi], target_size));
  while (hi - lo >= 2) {
    int64_t mid = lo + (hi - lo) / 2;
    int64_t off = sa[mid];
    int64_t n = std::min(old_size - off, target_size);
    int64_t k = std::min({lo_lcp, hi_lcp, n});
    k += PrefixLength(old + off + k, target + k, n - k);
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

uint64_t WindowedDiffMemory(uint64_t window, int threads) {
  // The old window with its margins and its index, the new window, the
  // scan's flush buffers, the diff block's compressors with their queues,
  // and the other two compressors.
  return OldWindow::MemoryFor(window + 2 * (window / 4)) + window + 4 * kFlush + ParallelBzip2::MemoryFor(threads) +
         kCompressorMemory * 2 / 3;
}

int DiffCompressorsFor(uint64_t budget, int threads) {
  int n = std::max(threads, 1);
  while (n > 1 && ParallelBzip2::MemoryFor(n) > budget / 2) --n;
  return n;
}

uint64_t DiffWindowFor(uint64_t budget, int threads) {
  constexpr uint64_t kStep = 1 << 20;
  constexpr uint64_t kLeast = 1 << 20;  // below this the margins find too little
  uint64_t fixed = WindowedDiffMemory(0, threads);
  if (budget <= fixed) return 0;
  // WindowedDiffMemory grows by 2.5 bytes a window byte and a step of the
  // index's table at each power of two: the estimate is corrected
  // downwards.
  uint64_t w = (budget - fixed) * 2 / 5 / kStep * kStep;
  while (w >= kLeast && WindowedDiffMemory(w, threads) > budget) w -= kStep;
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
// seeking to `next_pos`, where the next part starts. `match(target, n,
// hint, &pos)` gives the longest match it finds for target[0, n) in the
// old file and where it starts; `hint` is where the current alignment
// leads.
template <typename Match>
void ScanPart(const Match& match, std::span<const uint8_t> old_span, std::span<const uint8_t> new_span,
              int64_t begin, int64_t end, int64_t start_pos, int64_t next_pos, bool last, PartOut& out) {
  const uint8_t* old = old_span.data();
  const uint8_t* neu = new_span.data();
  const int64_t old_size = static_cast<int64_t>(old_span.size());
  std::vector<uint8_t> diff_buf, extra_buf;
  diff_buf.reserve(kFlush);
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
      len = old_size > 0 ? match(neu + scan, end - scan, scan + last_offset, &pos) : 0;
      // How many bytes of [sc, scan + len) the current alignment explains.
      if (sc < scan + len) {
        const int64_t lo = std::max(sc, -last_offset), hi = std::min(scan + len, old_size - last_offset);
        if (lo < hi) old_score += CountEqual(old + lo + last_offset, neu + lo, hi - lo);
        sc = scan + len;
      }
      if ((len == old_score && len != 0) || len > old_score + 8) break;
      if (scan + last_offset >= 0 && scan + last_offset < old_size && old[scan + last_offset] == neu[scan]) {
        --old_score;
      }
    }
    if (len == old_score && scan != end) continue;

    // Grow the previous alignment forwards and the new one backwards as
    // far as they agree on more than half of the bytes: the point where
    // twice the matches less the length peaks. Within a run of equal bytes
    // that score only rises and within a run of differing ones it only
    // falls, so runs are stepped over a word at a time; the best point so
    // far never scores below the current one.
    int64_t fwd = 0;
    {
      const int64_t limit = std::min(scan - last_scan, old_size - last_pos);
      const uint8_t* a = old + last_pos;
      const uint8_t* b = neu + last_scan;
      int64_t s = 0, best = 0;
      for (int64_t i = 0; i < limit;) {
        if (i + 8 <= limit) {
          const uint64_t x = LoadWord(a + i) ^ LoadWord(b + i);
          if (x == 0) {
            const int64_t run = 8 + MatchLength(a + i + 8, b + i + 8, limit - i - 8);
            s += run;
            i += run;
            if (s * 2 - i > best * 2 - fwd) {
              best = s;
              fwd = i;
            }
            continue;
          }
          if (!HasZeroByte(x)) {
            i += 8;
            continue;
          }
        }
        if (a[i] == b[i]) ++s;
        ++i;
        if (s * 2 - i > best * 2 - fwd) {
          best = s;
          fwd = i;
        }
      }
    }
    int64_t back = 0;
    if (scan < end) {
      const int64_t limit = std::min(scan - last_scan, pos);
      const uint8_t* a = old + pos;
      const uint8_t* b = neu + scan;
      int64_t s = 0, best = 0;
      for (int64_t i = 0; i < limit;) {
        if (i + 8 <= limit) {
          const uint64_t x = LoadWord(a - i - 8) ^ LoadWord(b - i - 8);
          if (x == 0) {
            const int64_t run = 8 + MatchLengthBack(a - i - 8, b - i - 8, limit - i - 8);
            s += run;
            i += run;
            if (s * 2 - i > best * 2 - back) {
              best = s;
              back = i;
            }
            continue;
          }
          if (!HasZeroByte(x)) {
            i += 8;
            continue;
          }
        }
        ++i;
        if (a[-i] == b[-i]) ++s;
        if (s * 2 - i > best * 2 - back) {
          best = s;
          back = i;
        }
      }
    }
    // Where the two overlap, split at the point that keeps most matches.
    if (last_scan + fwd > scan - back) {
      // Where both alignments match (or both miss) the same bytes of a
      // word, the count stays put and the word is passed over.
      const int64_t overlap = (last_scan + fwd) - (scan - back);
      const uint8_t* n1 = neu + last_scan + fwd - overlap;
      const uint8_t* o1 = old + last_pos + fwd - overlap;
      const uint8_t* n2 = neu + scan - back;
      const uint8_t* o2 = old + pos - back;
      int64_t s = 0, best = 0, cut = 0;
      for (int64_t i = 0; i < overlap;) {
        if (i + 8 <= overlap && NonZeroBytes(LoadWord(n1 + i) ^ LoadWord(o1 + i)) ==
                                    NonZeroBytes(LoadWord(n2 + i) ^ LoadWord(o2 + i))) {
          i += 8;
          continue;
        }
        if (n1[i] == o1[i]) ++s;
        if (n2[i] == o2[i]) --s;
        ++i;
        if (s > best) {
          best = s;
          cut = i;
        }
      }
      fwd += cut - overlap;
      back -= cut;
    }

    // One alignment may cover most of the file: its bytes go on a buffer
    // at a time, so the buffers never hold more than that.
    for (int64_t done = 0; done < fwd;) {
      const int64_t n = std::min<int64_t>(fwd - done, static_cast<int64_t>(kFlush - diff_buf.size()));
      const size_t at = diff_buf.size();
      diff_buf.resize(at + static_cast<size_t>(n));
      SubtractBytes(neu + last_scan + done, old + last_pos + done, n, diff_buf.data() + at);
      done += n;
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

}  // namespace

Error MakeBsdiff(std::span<const uint8_t> old_span, std::span<const uint8_t> new_span, int threads,
                 const PatchSinks& sinks) {
  if (old_span.size() > kMaxDiffSource) return Error("source file too large to diff");
  const int64_t old_size = static_cast<int64_t>(old_span.size());
  const int64_t new_size = static_cast<int64_t>(new_span.size());

  std::vector<saidx_t> sa(static_cast<size_t>(std::max<int64_t>(old_size, 1)));
  if (old_size > 0 && divsufsort(old_span.data(), sa.data(), static_cast<saidx_t>(old_size)) != 0) {
    return Error("suffix sort failed");
  }

  auto whole = [&](const uint8_t* target, int64_t n, int64_t, int64_t* pos) {
    return LongestMatch(sa.data(), old_span.data(), old_size, target, n, pos);
  };

  // The new file is scanned in parts on several threads; each part after
  // the first starts where its bytes would sit in an unchanged file, and
  // the part before it ends by seeking there.
  const int parts = new_size >= kSplitAt ? std::max(1, std::min(threads, 4)) : 1;
  std::vector<int64_t> bounds;
  for (int k = 0; k <= parts; ++k) bounds.push_back(new_size * k / parts);
  auto start_of = [&](int k) { return std::min(bounds[static_cast<size_t>(k)], old_size); };

  BackgroundBzip2 diff(sinks.diff);
  Bzip2Writer extra(0, sinks.extra);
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
        ScanPart(whole, old_span, new_span, bounds[static_cast<size_t>(k)], bounds[static_cast<size_t>(k) + 1],
                 start_of(k), k + 1 < parts ? start_of(k + 1) : 0, k + 1 == parts, outs[static_cast<size_t>(k)]);
      });
    }
    ScanPart(whole, old_span, new_span, bounds[0], bounds[1], 0, parts > 1 ? start_of(1) : 0, parts == 1, outs[0]);
  }
  sa = {};
  Bzip2Writer ctrl(0, sinks.ctrl);
  for (int k = 0; k < parts; ++k) {
    if (Error err = ctrl.Write(outs[static_cast<size_t>(k)].ctrl)) return err;
    if (k > 0) {
      diff.Write(std::move(later_diff[static_cast<size_t>(k)]));
      if (!extra_err) extra_err = extra.Write(later_extra[static_cast<size_t>(k)]);
      later_extra[static_cast<size_t>(k)] = {};
    }
  }
  if (extra_err) return extra_err;
  if (Error err = diff.Finish()) return err;
  if (Error err = ctrl.Finish().err) return err;
  return extra.Finish().err;
}

Error MakeWindowedBsdiff(const ReadAt& old_file, uint64_t old_size64, const ReadAt& new_file, uint64_t new_size64,
                         uint64_t window, int threads, const PatchSinks& sinks) {
  if (window == 0) return Error("no memory for a diff window");
  const int64_t old_size = static_cast<int64_t>(old_size64);
  const int64_t new_size = static_cast<int64_t>(new_size64);
  const int64_t w = static_cast<int64_t>(window), margin = w / 4;
  // The diff block holds a byte for each byte of the new file: compressing
  // it is most of the work, and it is shared by the threads. It is mostly
  // runs of zeros, on which the block sort's fast method only gives up
  // after trying long.
  ParallelBzip2 diff(threads, sinks.diff, /*work_factor=*/1);
  Bzip2Writer extra(0, sinks.extra), ctrl(0, sinks.ctrl);
  Error extra_err, diff_err;
  // Sized once for the largest window: growing a vector would double it.
  OldWindow old_win(static_cast<uint64_t>(std::min(old_size, w + 2 * margin)));
  std::vector<uint8_t> new_buf;
  new_buf.reserve(static_cast<size_t>(std::min(new_size, w)));
  PartOut out;
  out.diff = [&](std::span<const uint8_t> d) {
    if (!diff_err) diff_err = diff.Write(d);
  };
  out.extra = [&](std::span<const uint8_t> d) {
    if (!extra_err) extra_err = extra.Write(d);
  };
  auto match = [&](const uint8_t* target, int64_t n, int64_t hint, int64_t* pos) {
    return old_win.Match(target, n, hint, pos);
  };
  for (int64_t a = 0; a < new_size || a == 0; a += w) {
    const int64_t b = std::min(a + w, new_size);
    const int64_t oa = std::min(old_size, std::max<int64_t>(0, a - margin));
    const int64_t ob = std::min(old_size, b + margin);
    if (Error err = old_win.MoveTo(old_file, oa, ob)) return err;
    new_buf.resize(static_cast<size_t>(b - a));
    if (Error err = new_file(static_cast<uint64_t>(a), new_buf)) return err;
    // Old positions are counted from the window's start; the seek that
    // ends a window leads to where the next one starts in the whole file.
    const bool last = b >= new_size;
    const int64_t start = std::min(a, old_size) - oa;
    const int64_t next = last ? 0 : std::min(b, old_size) - oa;
    out.ctrl.clear();
    ScanPart(match, old_win.bytes(), new_buf, 0, b - a, start, next, last, out);
    if (Error err = ctrl.Write(out.ctrl)) return err;
    if (extra_err) return extra_err;
    if (diff_err) return diff_err;
    if (last) break;
  }
  new_buf = {};
  if (Error err = diff.Finish()) return err;
  if (Error err = ctrl.Finish().err) return err;
  return extra.Finish().err;
}

}  // namespace nubrix::packtool
