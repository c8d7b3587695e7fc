// Cuts files into chunks and compresses them with Zstandard on several
// threads while keeping memory bounded: at most a fixed number of chunks
// are between the reader and the (ordered) consumer at any time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "file_hash.h"
#include "base/error.h"

namespace nubrix::packtool {

struct ChunkOptions {
  uint64_t chunk_size = 1 << 20;
  int level = 3;
  int threads = 1;
};

struct CompressedChunk {
  size_t file = 0;  // index into the file list
  uint32_t size_uncompressed = 0;
  Digest hash{};  // SHA-256 of the uncompressed bytes
  std::span<const uint8_t> data;  // one complete Zstandard frame
};

// Reads `files` (whose sizes must still be `sizes`) in order and hands each
// chunk, compressed, to `sink` in file and chunk order. Stops at the first
// error of reading, compressing or `sink`.
Error CompressFiles(const std::vector<std::filesystem::path>& files, const std::vector<uint64_t>& sizes,
                    const ChunkOptions& options, const std::function<Error(const CompressedChunk&)>& sink);

// Chunks in flight for `threads` compressing threads.
inline size_t ChunksInFlight(int threads) { return static_cast<size_t>(threads) * 2 + 2; }

}  // namespace nubrix::packtool
