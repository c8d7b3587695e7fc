// Makes BSDIFF40 patches: a suffix array of the old file (libdivsufsort)
// finds, for each stretch of the new file, the old bytes it most resembles;
// stretches that mostly agree go to the diff block as byte differences, the
// rest to the extra block. Each block is one bzip2 stream, so the patch
// applies with any BSDIFF40 reader. The blocks are handed on as they are
// made (the header, which gives their lengths, comes last): for a file
// rewritten throughout they are as large as the file.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "bzip2_writer.h"

namespace nubrix::packtool {

// Largest old file the suffix array can index.
inline constexpr uint64_t kMaxDiffSource = (uint64_t{1} << 31) - 1;

// Bytes of memory a diff of files of these sizes needs at its peak.
uint64_t DiffMemory(uint64_t old_size, uint64_t new_size);

// Where the three blocks of a patch go, each a bzip2 stream, in order.
// The diff block's sink is called on another thread than the other two.
struct PatchSinks {
  ByteSink ctrl, diff, extra;
};

// Reads exactly `buf.size()` bytes at `offset` of a file being diffed.
using ReadAt = std::function<Error(uint64_t offset, std::span<uint8_t> buf)>;

// A pair too large to diff within a memory budget is diffed in windows:
// each stretch of `window` bytes of the new file against the old file's
// bytes around the same place (a quarter window on either side), one
// window in memory at a time. The old bytes are found through a hash index
// instead of a suffix array (see old_window.h), which needs no sort and a
// fraction of the memory, so the windows are large and no time goes to
// sorting; most of what is left is compressing the diff block, on several
// threads. Changes in place and small shifts are found as by a whole diff;
// content moved further than the margin goes to the patch as new bytes, so
// the patch is correct but larger.
//
// Peak memory of a windowed diff with windows of `window` bytes whose
// diff block is compressed on `threads` threads.
uint64_t WindowedDiffMemory(uint64_t window, int threads);
// How many of `threads` compress the diff block within `budget`: as many
// as take at most half of it (at least one). In a small budget more
// compressors gain more time than a larger window would gain patch size.
int DiffCompressorsFor(uint64_t budget, int threads);
// The largest window whose diff fits in `budget` bytes; 0 when none does.
uint64_t DiffWindowFor(uint64_t budget, int threads);
// The blocks of one BSDIFF40 patch for the whole pair, made window by
// window, its diff block compressed on `threads` threads.
Error MakeWindowedBsdiff(const ReadAt& old_file, uint64_t old_size, const ReadAt& new_file, uint64_t new_size,
                         uint64_t window, int threads, const PatchSinks& out);

// The blocks of the whole patch turning `old_data` into `new_data`. A
// large new file is scanned in parts on up to `threads` threads, and the
// diff block is compressed on a thread of its own while the scan goes on.
Error MakeBsdiff(std::span<const uint8_t> old_data, std::span<const uint8_t> new_data, int threads,
                 const PatchSinks& out);

}  // namespace nubrix::packtool
