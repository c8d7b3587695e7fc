// A plain BSDIFF40 applier over bytes in memory, for checking the
// streaming reader against: it decodes each block whole, then walks the
// triples. It keeps the reader's rules and nothing else: one bzip2 stream
// per block (bytes after its end are ignored, as bspatch does), blocks
// used up exactly, no source reads outside the source, no source position
// below zero after a seek, no writes past the new size, and at most
// new size + patch size + 1 triples.
#pragma once

#include <bzlib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "pack/patch_format/bsdiff.h"

namespace nubrix::fuzz {

// The first bzip2 stream in `in`, or nothing when it is damaged, ends
// early or decodes to more than `cap` bytes.
inline std::optional<std::string> DecodeBlock(const uint8_t* in, size_t n, uint64_t cap) {
  bz_stream bz{};
  if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return std::nullopt;
  std::string out;
  bz.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
  bz.avail_in = static_cast<unsigned>(n);
  std::optional<std::string> result;
  for (;;) {
    char buf[65536];
    bz.next_out = buf;
    bz.avail_out = sizeof buf;
    int rc = BZ2_bzDecompress(&bz);
    out.append(buf, sizeof buf - bz.avail_out);
    if (out.size() > cap) break;
    if (rc == BZ_STREAM_END) {
      result = std::move(out);
      break;
    }
    if (rc != BZ_OK) break;
    if (bz.avail_in == 0 && bz.avail_out == sizeof buf) break;  // ends early
  }
  BZ2_bzDecompressEnd(&bz);
  return result;
}

// The new file, or nothing when the patch breaks a rule.
inline std::optional<std::string> ReferenceBspatch(const std::string& source, const std::string& patch,
                                                   int64_t expected_new_size) {
  using pack::DecodeBsdiffInt;
  const auto* p = reinterpret_cast<const uint8_t*>(patch.data());
  if (patch.size() < pack::kBsdiffHeaderSize || std::memcmp(p, pack::kBsdiffMagic, 8) != 0) return std::nullopt;
  const int64_t ctrl_len = DecodeBsdiffInt(p + 8), diff_len = DecodeBsdiffInt(p + 16);
  const int64_t new_size = DecodeBsdiffInt(p + 24);
  if (ctrl_len < 0 || diff_len < 0 || new_size < 0) return std::nullopt;
  const uint64_t body = patch.size() - pack::kBsdiffHeaderSize;
  if (static_cast<uint64_t>(ctrl_len) > body || static_cast<uint64_t>(diff_len) > body - ctrl_len) {
    return std::nullopt;
  }
  if (expected_new_size >= 0 && new_size != expected_new_size) return std::nullopt;

  const uint64_t max_triples = static_cast<uint64_t>(new_size) + patch.size() + 1;
  const uint8_t* ctrl_at = p + pack::kBsdiffHeaderSize;
  auto ctrl = DecodeBlock(ctrl_at, static_cast<size_t>(ctrl_len), max_triples * 24);
  auto diff = DecodeBlock(ctrl_at + ctrl_len, static_cast<size_t>(diff_len), static_cast<uint64_t>(new_size));
  const size_t extra_at = pack::kBsdiffHeaderSize + static_cast<size_t>(ctrl_len + diff_len);
  auto extra = DecodeBlock(p + extra_at, patch.size() - extra_at, static_cast<uint64_t>(new_size));
  if (!ctrl || !diff || !extra) return std::nullopt;

  std::string out;
  size_t ci = 0, di = 0, ei = 0;
  int64_t old_pos = 0;
  const auto old_size = static_cast<int64_t>(source.size());
  while (static_cast<int64_t>(out.size()) < new_size) {
    if (ctrl->size() - ci < 24) return std::nullopt;
    const auto* t = reinterpret_cast<const uint8_t*>(ctrl->data() + ci);
    ci += 24;
    if (ci / 24 > max_triples) return std::nullopt;
    const int64_t add = DecodeBsdiffInt(t), copy = DecodeBsdiffInt(t + 8), seek = DecodeBsdiffInt(t + 16);
    const auto room = static_cast<uint64_t>(new_size) - out.size();
    if (add < 0 || copy < 0 || static_cast<uint64_t>(add) > room) return std::nullopt;
    if (add > 0 && (old_pos > old_size || add > old_size - old_pos)) return std::nullopt;
    if (static_cast<uint64_t>(add) > diff->size() - di) return std::nullopt;
    for (int64_t i = 0; i < add; ++i) out.push_back(static_cast<char>((*diff)[di++] + source[old_pos + i]));
    old_pos += add;
    if (static_cast<uint64_t>(copy) > room - add || static_cast<uint64_t>(copy) > extra->size() - ei) {
      return std::nullopt;
    }
    out.append(*extra, ei, static_cast<size_t>(copy));
    ei += static_cast<size_t>(copy);
    if (__builtin_add_overflow(old_pos, seek, &old_pos) || old_pos < 0) return std::nullopt;
  }
  if (ci != ctrl->size() || di != diff->size() || ei != extra->size()) return std::nullopt;
  return out;
}

}  // namespace nubrix::fuzz
