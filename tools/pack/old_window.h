// The stretch of the old file a windowed diff compares with, and an index
// that finds where in it a piece of the new file occurs. The stretch only
// moves forwards: bytes it keeps are moved to the front and only the bytes
// it gains are read and indexed, so every old byte is read and indexed
// once however much consecutive windows overlap.
//
// The index keeps one old position per hash of kKeyBytes bytes, for old
// positions at every kStride bytes: any run the files share of at least
// kKeyBytes + kStride - 1 bytes is found (the diff grows matches backwards
// over the few bytes before the indexed position). It takes a fraction of
// the memory and none of the time a suffix sort of the same bytes takes;
// what it misses are the short matches a suffix array would also offer,
// which in files that mostly agree in place cost little. The position the
// current alignment predicts is tried as well, so a file changed in
// scattered bytes follows its alignment without looking anything up.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"
#include "bsdiff_diff.h"

namespace nubrix::packtool {

class OldWindow {
 public:
  static constexpr int64_t kKeyBytes = 16;
  static constexpr int64_t kStride = 16;

  // Memory a window of at most `capacity` bytes takes, with its index.
  static uint64_t MemoryFor(uint64_t capacity);

  explicit OldWindow(uint64_t capacity);

  // Moves the stretch to old[begin, end): neither end ever moves back, and
  // end - begin is at most the capacity.
  Error MoveTo(const ReadAt& read, int64_t begin, int64_t end);

  // The old bytes of the stretch; positions below count from its start.
  std::span<const uint8_t> bytes() const { return {buf_.get(), static_cast<size_t>(end_ - begin_)}; }

  // The longest match for target[0, n) among the position `hint` (where
  // the current alignment leads; ignored outside the stretch) and what the
  // index offers; sets *pos to where it starts (always inside the stretch,
  // or 0 when the stretch is empty).
  int64_t Match(const uint8_t* target, int64_t n, int64_t hint, int64_t* pos) const;

 private:
  static int TableBits(uint64_t capacity);
  size_t Slot(const uint8_t* key) const;
  void Index(int64_t from, int64_t to);

  uint64_t capacity_;
  std::unique_ptr<uint8_t[]> buf_;  // left uninitialised: only what is read is touched
  std::vector<uint32_t> table_;  // absolute old positions; UINT32_MAX when none
  int bits_;
  int64_t begin_ = 0, end_ = 0;
  int64_t indexed_to_ = 0;  // next absolute position to index (a multiple of kStride)
};

}  // namespace nubrix::packtool
