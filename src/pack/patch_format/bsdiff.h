// BSDIFF40 binary patches (the format of bsdiff 4): a 32-byte header, a
// bzip2 control block of (add, copy, seek) triples, a bzip2 diff block of
// bytes added to source bytes, and a bzip2 extra block of bytes copied as
// they are. Integers are 8-byte sign-magnitude little-endian.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/error.h"
#include "pack/format/record_stream.h"

namespace nubrix::pack {

// The error of every patch that breaks the format's rules.
inline constexpr char kCorruptPatch[] = "corrupt patch";
inline constexpr char kBsdiffMagic[] = "BSDIFF40";
inline constexpr size_t kBsdiffHeaderSize = 32;

// Reads up to buf.size() bytes of the source at `offset`; fewer only at its end.
using ReadAtFn = std::function<Result<size_t>(uint64_t offset, std::span<uint8_t> buf)>;

struct BsdiffInput {
  ReadAtFn source;           // the file the patch starts from
  uint64_t source_size = 0;  // its size
  ReadFn patch;              // the patch; never read past `patch_size` bytes
  uint64_t patch_size = 0;   // the patch's length as its manifest entry gives it
  // The size the result must have (the manifest's TargetSize); -1 accepts
  // whatever the header says.
  int64_t expected_new_size = -1;
};

// Applies one patch, writing the new file to `out` front to back. The
// source is read through seeks, the control and diff blocks are held in
// memory (no more than the patch's own size) and the extra block is
// streamed. Every violation (wrong magic, header lengths negative or
// larger than the patch, negative add or copy lengths, seeks before the
// source's start, reads past its end, writes past the new size, more
// triples than the new size plus the patch's size plus one, bzip2
// data that is damaged or ends early) fails with "corrupt patch"; errors
// of the patch stream, the source and `out` are passed on as they are.
Error ApplyBsdiff(const BsdiffInput& in, const WriteFn& out);

// The 8-byte integer form of the format.
int64_t DecodeBsdiffInt(const uint8_t* b);
void EncodeBsdiffInt(int64_t v, uint8_t* b);

}  // namespace nubrix::pack
