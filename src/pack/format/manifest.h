// The build manifest: every file of a game build with its size, time and
// the chunks it is cut into. Served as `<os>-<arch>.meta` beside the
// contents file `<os>-<arch>.contents`; stored as a Zstandard stream of a
// typed record stream (record_stream.h) holding one Meta value.
//
// A manifest comes from the network: call ValidateMeta before touching any
// file it names (Load and Download do not do that on their own, so that
// tools can still inspect a broken manifest).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pack/format/record_stream.h"
#include "base/error.h"

namespace nubrix::pack {

// One independently compressed piece of a file.
struct MetaChunk {
  std::vector<uint8_t> Hash;  // SHA-256 (32 bytes) of the uncompressed bytes
  uint16_t PackNumber = 0;    // carried only: every chunk is in the one contents file
  uint64_t PackOffset = 0;    // first compressed byte in the contents file
  uint32_t SizeUncompressed = 0;
  uint32_t SizeCompressed = 0;

  friend bool operator==(const MetaChunk&, const MetaChunk&) = default;
};

// One file of the build. Its chunks lie back to back in the contents file.
struct MetaEntry {
  std::string Path;  // relative to the install folder, '/' separated
  int64_t Time = 0;  // modification time, Unix seconds
  uint64_t SizeUncompressed = 0;
  uint64_t SizeCompressed = 0;  // sum of the chunks' compressed sizes
  std::vector<MetaChunk> Chunks;

  // Stores `path` with every '\' turned into '/'.
  void SetPath(std::string_view path);
  // The stored path with every '/' turned into '\' (the form joined to an
  // install folder on Windows).
  std::string GetPath() const;
  // Sum of SizeCompressed / SizeUncompressed of the chunks from index
  // `from` to the end; 0 when `from` equals the chunk count. A `from` past
  // the chunk count is a caller error (it also yields 0 here).
  uint64_t GetCompressedSize(uint64_t from) const;
  uint64_t GetUncompressedSize(uint64_t from) const;

  friend bool operator==(const MetaEntry&, const MetaEntry&) = default;
};

// Entries order by first-chunk offset from the largest down; an entry
// without chunks counts as offset 0 (so chunkless entries come last).
using MetaEntries = std::vector<MetaEntry>;
bool MetaEntriesLess(const MetaEntry& a, const MetaEntry& b);
void SortMetaEntries(MetaEntries& entries);

struct MetaInfo {
  std::string Id;  // build id
  uint8_t Type = 0;
  int64_t Time = 0;  // creation time of the build, Unix seconds
  uint64_t SizeUncompressed = 0;
  uint64_t SizeCompressed = 0;
  uint32_t FilesCount = 0;
  uint8_t CompressionAlgorithm = 0;  // carried only: chunks are always Zstandard
  uint16_t PacksCount = 0;
  uint32_t FileChunkSize = 0;

  friend bool operator==(const MetaInfo&, const MetaInfo&) = default;
};

// What a manifest may declare before it is refused. A manifest comes from
// the network: these keep a few kilobytes on the wire from claiming
// gigabytes of memory, and each fails with a clear error before the
// allocation. The defaults are far above any real game.
struct MetaLimits {
  uint64_t max_decompressed = uint64_t{256} << 20;  // bytes of the record stream
  uint64_t max_entries = 1'000'000;
  uint64_t max_chunks = 4'000'000;  // over all entries
  uint64_t max_type_definitions = 256;
  uint64_t max_name = 1024;  // bytes of a type or field name
};

struct Meta {
  MetaInfo Info;
  MetaEntries Entries;

  // Reads a compressed manifest file.
  Error Load(const std::string& path, const MetaLimits& limits = {});
  // Writes a compressed manifest file (created or truncated, 0664).
  Error Write(const std::string& path) const;

  // Appends a chunkless entry for a file (path separators turned into
  // '/') and adds it to the totals of Info.
  void RegisterFile(std::string_view path, uint64_t size, int64_t time);

  friend bool operator==(const Meta&, const Meta&) = default;
};

// The typed record stream of one Meta value (uncompressed), written by a
// fresh writer.
Result<std::string> EncodeMeta(const Meta& meta);
// Decodes one Meta value from an uncompressed record stream.
Error DecodeMeta(std::string_view stream, Meta* meta, const MetaLimits& limits = {});

// Decodes a compressed manifest read from `source` (a file, an HTTP body).
// The stream must hold exactly one Meta value. On error `meta` is not to
// be trusted.
Error ReadCompressedMeta(const ReadFn& source, Meta* meta, const MetaLimits& limits = {});

// The record stream reader's limits for a manifest.
DecodeLimits MetaDecodeLimits(const MetaLimits& limits);
// Encodes and compresses `meta` into `sink`; `level` 0 is Zstandard's
// default level.
Error WriteCompressedMeta(const Meta& meta, const WriteFn& sink, int level = 0);

// Checks everything a reader relies on before it touches a file: entry
// paths are relative, free of drive letters, NULs, empty, "." and ".."
// elements, and unique; no path is both a file and a folder; every
// entry's chunks have 32-byte hashes, add up to the entry's sizes, lie
// back to back and do not overlap another entry's range in the contents
// file. Returns the first problem found ("invalid manifest: ...").
Error ValidateMeta(const Meta& meta);

}  // namespace nubrix::pack
