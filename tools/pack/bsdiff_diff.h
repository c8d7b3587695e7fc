// Makes BSDIFF40 patches: a suffix array of the old file (libdivsufsort)
// finds, for each stretch of the new file, the old bytes it most resembles;
// stretches that mostly agree go to the diff block as byte differences, the
// rest to the extra block. Each block is one bzip2 stream, so the patch
// applies with any BSDIFF40 reader.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace nubrix::packtool {

// Largest old file the suffix array can index.
inline constexpr uint64_t kMaxDiffSource = (uint64_t{1} << 31) - 1;

// Bytes of memory a diff of files of these sizes needs at its peak.
uint64_t DiffMemory(uint64_t old_size, uint64_t new_size);

// The whole patch turning `old_data` into `new_data`. A large new file is
// scanned in parts on up to `threads` threads, and the diff block is
// compressed on a thread of its own while the scan goes on.
Result<std::vector<uint8_t>> MakeBsdiff(std::span<const uint8_t> old_data, std::span<const uint8_t> new_data,
                                        int threads = 1);

}  // namespace nubrix::packtool
