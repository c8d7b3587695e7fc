#include "old_window.h"

#include <algorithm>
#include <cstring>

#include "byte_runs.h"

namespace nubrix::packtool {

namespace {
constexpr uint32_t kEmpty = UINT32_MAX;
}  // namespace

int OldWindow::TableBits(uint64_t capacity) {
  // About one slot per indexed position: a slot lost to a collision only
  // delays a match by a stride.
  int bits = 10;
  while (bits < 31 && (uint64_t{1} << bits) < capacity / kStride) ++bits;
  return bits;
}

uint64_t OldWindow::MemoryFor(uint64_t capacity) {
  return capacity + (uint64_t{1} << TableBits(capacity)) * sizeof(uint32_t);
}

OldWindow::OldWindow(uint64_t capacity)
    : capacity_(capacity),
      buf_(new uint8_t[std::max<uint64_t>(capacity, 1)]),
      table_(size_t{1} << TableBits(capacity), kEmpty),
      bits_(TableBits(capacity)) {}

size_t OldWindow::Slot(const uint8_t* key) const {
  uint64_t h = LoadWord(key) * 0x9E3779B97F4A7C15ull ^ LoadWord(key + 8) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return static_cast<size_t>(h >> (64 - bits_));
}

void OldWindow::Index(int64_t from, int64_t to) {
  // A slot keeps the earliest position still in the window: in a long
  // repetitive stretch the match that starts earliest runs furthest, and
  // the latest would cut the stretch into a triple per repetition.
  // The slots of a batch of positions are found and fetched first, so
  // that their cache misses overlap instead of following one another.
  constexpr int kBatch = 64;
  int64_t q = std::max(indexed_to_, (from + kStride - 1) / kStride * kStride);
  size_t slots[kBatch];
  while (q + kKeyBytes <= to) {
    int n = 0;
    for (int64_t p = q; n < kBatch && p + kKeyBytes <= to; p += kStride, ++n) {
      slots[n] = Slot(buf_.get() + (p - begin_));
      __builtin_prefetch(&table_[slots[n]], 1);
    }
    for (int i = 0; i < n; ++i, q += kStride) {
      uint32_t& slot = table_[slots[i]];
      if (slot == kEmpty || slot < begin_) slot = static_cast<uint32_t>(q);
    }
  }
  indexed_to_ = q;
}

Error OldWindow::MoveTo(const ReadAt& read, int64_t begin, int64_t end) {
  if (begin < begin_ || end < end_ || begin > end || static_cast<uint64_t>(end - begin) > capacity_) {
    return Error("diff window moved backwards or past its size");
  }
  int64_t keep_from = std::min(begin, end_);
  if (end_ > keep_from) std::memmove(buf_.get(), buf_.get() + (keep_from - begin_), static_cast<size_t>(end_ - keep_from));
  const int64_t have = std::max(begin, end_);
  begin_ = begin;
  if (end > have) {
    if (Error err = read(static_cast<uint64_t>(have), {buf_.get() + (have - begin), static_cast<size_t>(end - have)})) {
      end_ = begin_;
      return err;
    }
  }
  end_ = end;
  Index(begin_, end_);
  return {};
}

int64_t OldWindow::Match(const uint8_t* target, int64_t n, int64_t hint, int64_t* pos) const {
  const uint8_t* old = buf_.get();
  const int64_t size = end_ - begin_;
  int64_t best = 0;
  *pos = 0;
  if (hint >= 0 && hint < size) {
    best = MatchLength(old + hint, target, std::min(size - hint, n));
    *pos = hint;
  }
  if (n >= kKeyBytes) {
    const uint32_t q = table_[Slot(target)];
    if (q != kEmpty && q >= begin_ && q + kKeyBytes <= end_) {
      const int64_t at = q - begin_;
      if (at != hint) {
        int64_t len = MatchLength(old + at, target, std::min(size - at, n));
        if (len > best) {
          best = len;
          *pos = at;
        }
      }
    }
  }
  return best;
}

}  // namespace nubrix::packtool
