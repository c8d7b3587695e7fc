// What a task will cost, worked out from the manifests (and the patch
// chain) before any byte is written: the bytes it fetches, the bytes it
// copies from files already on the PC, the bytes it writes, and the extra
// free space it needs at its peak on the game's volume. A task whose
// volume is short ends before it writes, with the same no-space error a
// full disk gives while writing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "distribution/subject.h"
#include "distribution/worker.h"
#include "pack/content/chunk_seed.h"
#include "pack/format/manifest.h"
#include "pack/patch/patch_finder.h"
#include "base/error.h"

namespace nubrix::distribution {

struct Preflight {
  uint64_t download = 0;  // compressed bytes fetched from the service
  uint64_t reused = 0;    // bytes copied or patched from files on the PC
  uint64_t write = 0;     // bytes written into the game's files
  uint64_t space = 0;     // extra free space needed at the peak

  friend bool operator==(const Preflight&, const Preflight&) = default;
};

// Free bytes on the volume holding a path (pack::FreeSpace unless a test
// says otherwise).
using FreeSpaceFn = std::function<Result<uint64_t>(const std::string& path)>;

struct ContentPlan {
  Preflight cost;
  // Where the chunks of the files on disk lie, for the pipeline to copy
  // from.
  std::shared_ptr<pack::ChunkSeed> seed;
};

// Bringing `location` to `target`. `installed` is the manifest of the build
// on disk (null: unknown, or the target itself). A file is taken as the
// manifest says when its size is right; what the check then finds damaged
// is fetched on top of the figures (a check reads every byte to know).
ContentPlan PlanContent(const std::string& location, const pack::Meta& target, const pack::Meta* installed,
                        size_t max_places = size_t{1} << 19);

// Updating along `steps`: the patches and new files fetched (less what of
// the new files `seed` can copy), the source files patched, the target
// sizes written, and the new files plus the largest temporary patched file
// in space.
Preflight PlanPatch(const std::vector<pack::PatchEntry>& steps, const pack::ChunkSeed* seed = nullptr);

// The manifest of the build `subject` says is installed, when it names one
// other than its target and the service still has it.
std::optional<pack::Meta> InstalledMeta(const Environment& env, std::stop_token ctx, const Subject& subject);

// Adds to `seed` the chunks of the files of `meta` that are on disk below
// `location` with their manifest size.
void SeedFromDisk(const std::string& location, const pack::Meta& meta, pack::ChunkSeed& seed);

// Logs the figures at the task's start. When the volume of `location` holds
// less than `cost.space`, logs the shortage and returns the no-space error;
// a volume whose free space cannot be read is let through (the writes will
// tell).
Error CheckPreflight(const Preflight& cost, const std::string& location, const FreeSpaceFn& free_space);

}  // namespace nubrix::distribution
