// Patch steps: one step turns build S into build T and is served from S's
// folder as three files: a JSON description (source and target build), a
// patch manifest (files to patch, to add and to remove) and a contents file
// holding the binary patches and the chunks of new files back to back.
//
// Like a build manifest, a patch manifest comes from the network: call
// ValidateMetaPatch before touching any file it names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pack/format/manifest.h"
#include "base/error.h"

namespace nubrix::pack {

struct PatchDescription {
  std::string SourceId;  // "source-id"
  std::string TargetId;  // "target-id"
  std::string patchContentUrl;  // not serialised; set when downloaded

  // Compact JSON with the two keys in this order.
  std::string ToJson() const;
  // Unknown keys are ignored; both ids must be strings when present.
  static Result<PatchDescription> FromJson(std::string_view text);
  // Writes the JSON to a created or truncated file (0664).
  Error Save(const std::string& path) const;

  friend bool operator==(const PatchDescription& a, const PatchDescription& b) {
    return a.SourceId == b.SourceId && a.TargetId == b.TargetId;
  }
};

struct MetaPatchInfo {
  uint8_t Type = 0;
  std::string Id;
  int64_t Time = 0;
  uint64_t SourceSize = 0;  // sum over the patch entries
  uint64_t TargetSize = 0;  // patch entries' target sizes plus new files' sizes
  uint64_t DiffSize = 0;    // sum over the patch entries
  uint32_t FilesCount = 0;  // patch entries plus new entries
  uint8_t CompressionAlgorithm = 0;

  friend bool operator==(const MetaPatchInfo&, const MetaPatchInfo&) = default;
};

// One file changed by a binary patch.
struct MetaPatchEntry {
  std::string Path;
  uint64_t DiffOffset = 0;  // of its patch in the patch contents file
  uint64_t DiffSize = 0;
  uint64_t SourceSize = 0;
  std::vector<uint8_t> SourceHash;  // SHA-256 of the whole file before
  uint64_t TargetSize = 0;
  std::vector<uint8_t> TargetHash;  // and after
  int64_t TargetTime = 0;

  void SetPath(std::string_view path);
  std::string GetPath() const;

  friend bool operator==(const MetaPatchEntry&, const MetaPatchEntry&) = default;
};

struct MetaPatchRemove {
  std::string Path;

  void SetPath(std::string_view path);
  std::string GetPath() const;

  friend bool operator==(const MetaPatchRemove&, const MetaPatchRemove&) = default;
};

struct MetaPatch {
  MetaPatchInfo Info;
  std::vector<MetaPatchEntry> PatchEntries;
  MetaEntries NewEntries;  // chunks located in the patch contents file
  std::vector<MetaPatchRemove> RemoveEntries;

  Error Load(const std::string& path);
  Error Write(const std::string& path) const;

  void RegisterPatchFile(const MetaPatchEntry& entry);
  void RegisterNewFile(const MetaEntry& entry);

  friend bool operator==(const MetaPatch&, const MetaPatch&) = default;
};

Result<std::string> EncodeMetaPatch(const MetaPatch& meta);
// A patch manifest comes from the network like a build manifest and is
// bounded the same way: `limits.max_entries` caps each of the three lists
// (patched, new and removed files), `max_chunks` the new files' chunks;
// each fails with a clear error before the allocation.
Error DecodeMetaPatch(std::string_view stream, MetaPatch* meta, const MetaLimits& limits = {});
Error ReadCompressedMetaPatch(const ReadFn& source, MetaPatch* meta, const MetaLimits& limits = {});
// The record stream reader's limits for a patch manifest.
DecodeLimits MetaPatchDecodeLimits(const MetaLimits& limits);
Error WriteCompressedMetaPatch(const MetaPatch& meta, const WriteFn& sink, int level = 0);

// Everything the applier relies on: every path (patch, new and remove
// entries) is a safe relative path and named once across the three lists;
// hashes are 32 bytes; patch ranges in the contents file do not overlap
// each other nor the new files' chunks; the new files pass the same checks
// as a build manifest's entries; sizes are at most INT64_MAX and their
// sums do not overflow. Returns "invalid patch manifest: ...".
Error ValidateMetaPatch(const MetaPatch& meta);

// File names of a step's files, "<os>-<arch>-patch.json" and so on.
std::string PatchFileName(std::string_view os_id, std::string_view arch_id, std::string_view kind);

}  // namespace nubrix::pack
