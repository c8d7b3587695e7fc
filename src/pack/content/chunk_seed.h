// Chunks the PC already holds. Every chunk is named by the SHA-256 of its
// bytes, so a chunk wanted by one file may be copied from wherever the
// manifests at hand place the same digest: the installed build's files
// (which covers files the new build renamed or moved), or another file of
// the build being brought in place. The map is built from manifests, never
// from a scan of the disk, and a copy is read, hashed and only then kept: a
// place that no longer holds the chunk costs one read and the chunk is
// fetched as before.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "pack/content/content_file.h"
#include "pack/content/content_group.h"
#include "pack/content/content_progress.h"
#include "pack/content/content_sha256.h"
#include "pack/format/manifest.h"
#include "base/error.h"

namespace nubrix::pack {

// Where one chunk lies in a file below the install folder.
struct ChunkPlace {
  uint32_t file = 0;  // index into ChunkSeed's paths
  uint64_t offset = 0;
  uint32_t size = 0;
};

class ChunkSeed {
 public:
  // At most `max_places` digests are kept (some 50 bytes each); beyond that
  // further chunks are left out and counted, and are fetched if wanted.
  explicit ChunkSeed(size_t max_places = size_t{1} << 19) : max_places_(max_places) {}

  // Adds every chunk of `meta`'s entries for which `present` (given the
  // entry) says the file is on disk. The first place of a digest is kept.
  template <class Present>
  void AddManifest(const Meta& meta, Present present) {
    for (const MetaEntry& e : meta.Entries) {
      if (!e.Chunks.empty() && present(e)) AddEntry(e);
    }
  }
  void AddEntry(const MetaEntry& e);

  // The place of a chunk with digest `hash`, or null. A place in `not_in`
  // at or after `from` is not offered: that part of the file is about to be
  // overwritten.
  const ChunkPlace* Find(const std::vector<uint8_t>& hash, const std::string& not_in = {},
                         uint64_t from = 0) const;
  const std::string& PathOf(const ChunkPlace& p) const { return paths_[p.file]; }

  size_t places() const { return places_.size(); }
  size_t left_out() const { return left_out_; }
  // Bytes copied by Fill so far, over every task that used this map.
  uint64_t copied() const { return copied_.load(); }

  // Copies the chunks of `m` from their places into its file, from the
  // front for as long as each is found and checks out, and moves `m` past
  // them (an empty `m.chunks` means the whole file is in place). When what
  // is then missing is one run of chunks in the middle, and every chunk
  // behind it is in place in the file or copied there, `m` is cut to that
  // run and marked `keepTail`: only the run is fetched. What the copy wrote
  // counts as written bytes, chunks found in place as verified. An error is
  // one of the destination (the copy stops there); a source that cannot be
  // read or does not hold the chunk just ends the copy, and the chunks from
  // there on are fetched.
  Error Fill(const SafeDir& root, GroupingMessage& m, ProgressReceiver* progress) const;

 private:
  static uint64_t Key(const std::vector<uint8_t>& hash);
  // Copies `c` from `p` to `at` in `dst` (opened into `out` as it is, or
  // created, once the source is open). False when the source does not hold
  // the chunk any more, or with `werr` when the destination failed.
  bool CopyChunk(const SafeDir& root, const ChunkPlace& p, const MetaChunk& c, const std::string& dst, uint64_t at,
                 File& out, Sha256& hash, std::vector<uint8_t>& buf, Error& werr) const;
  Error FillAroundGap(const SafeDir& root, GroupingMessage& m, File& out, Sha256& hash, std::vector<uint8_t>& buf,
                      ProgressReceiver* progress) const;

  size_t max_places_;
  size_t left_out_ = 0;
  std::vector<std::string> paths_;
  // Keyed by the digest's first eight bytes; the copy checks all 32.
  std::unordered_map<uint64_t, ChunkPlace> places_;
  mutable std::atomic<uint64_t> copied_{0};
};

}  // namespace nubrix::pack
