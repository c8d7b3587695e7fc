// Comparisons of two byte ranges eight bytes at a time. A diff walks most
// of both files byte by byte in several passes (match lengths, alignment
// scores, difference bytes); done a byte at a time those passes cost more
// than the search for matches itself.
#pragma once

#include <cstdint>
#include <cstring>

namespace nubrix::packtool {

inline uint64_t LoadWord(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline constexpr uint64_t kLowBits = 0x0101010101010101ull;
inline constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Whether some byte of `x` is zero (exact).
inline bool HasZeroByte(uint64_t x) { return ((x - kLowBits) & ~x & kHighBits) != 0; }

// How many leading bytes `a` and `b` share, at most `n`.
inline int64_t MatchLength(const uint8_t* a, const uint8_t* b, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x = LoadWord(a + i) ^ LoadWord(b + i);
    if (x != 0) return i + __builtin_ctzll(x) / 8;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// How many bytes before `a_end` and `b_end` agree, at most `n`.
inline int64_t MatchLengthBack(const uint8_t* a_end, const uint8_t* b_end, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x = LoadWord(a_end - i - 8) ^ LoadWord(b_end - i - 8);
    if (x != 0) return i + __builtin_clzll(x) / 8;
  }
  while (i < n && a_end[-i - 1] == b_end[-i - 1]) ++i;
  return i;
}

// The lowest bit of each byte of `x` that is not zero (each byte folded
// onto its lowest bit).
inline uint64_t NonZeroBytes(uint64_t x) {
  x |= x >> 4;
  x |= x >> 2;
  x |= x >> 1;
  return x & kLowBits;
}

// How many of the `n` byte positions hold the same byte in `a` and `b`.
inline int64_t CountEqual(const uint8_t* a, const uint8_t* b, int64_t n) {
  int64_t differ = 0, i = 0;
  // The multiplication sums the eight 0-or-1 bytes into the top byte.
  for (; i + 8 <= n; i += 8) differ += static_cast<int64_t>((NonZeroBytes(LoadWord(a + i) ^ LoadWord(b + i)) * kLowBits) >> 56);
  for (; i < n; ++i) differ += a[i] != b[i];
  return n - differ;
}

// out[i] = a[i] - b[i] (mod 256) for `n` bytes.
inline void SubtractBytes(const uint8_t* a, const uint8_t* b, int64_t n, uint8_t* out) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x = LoadWord(a + i), y = LoadWord(b + i);
    // Each byte subtracts in its lower seven bits with the top bit set, so
    // no borrow crosses into the next byte; the top bit is fixed after.
    uint64_t d = ((x | kHighBits) - (y & ~kHighBits)) ^ ((x ^ ~y) & kHighBits);
    std::memcpy(out + i, &d, sizeof d);
  }
  for (; i < n; ++i) out[i] = static_cast<uint8_t>(a[i] - b[i]);
}

}  // namespace nubrix::packtool
