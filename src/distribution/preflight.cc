/*
 * Works out a task's download, copy, write and space figures from manifests and file sizes,
 * without reading file contents. For a content task, one pass over the target's entries splits
 * each file into chunks in place, chunks found elsewhere on the PC and chunks to fetch. For a
 * patch chain, the figures are summed over its steps, with an optional seed lowering what new
 * files cost. The seed has to be filled before planning, and the resulting figures then go to the
 * free-space check. Sums in the figures saturate, so huge manifest sizes cannot wrap round to a
 * small cost.
 */
#include "distribution/preflight.h"

#include <optional>
#include <string_view>
#include <unordered_map>

#include "log/log.h"
#include "pack/content/content_downloader.h"
#include "pack/content/content_file.h"
#include "pack/patch/patch_applier.h"
#include "pack/patch/patch_fs.h"
#include "base/gofmt.h"

namespace nubrix::distribution {
namespace {

using pack::SaturatingAdd;

bool SameChunk(const pack::MetaChunk& a, const pack::MetaChunk& b) {
  return a.Hash == b.Hash && a.SizeUncompressed == b.SizeUncompressed;
}

}  // namespace

ContentPlan PlanContent(const std::string& location, const pack::Meta& target, const pack::Meta* installed,
                        size_t max_places) {
  ContentPlan plan;
  plan.seed = std::make_shared<pack::ChunkSeed>(max_places);
  auto [root, rerr] = pack::SafeDir::Open(location);
  // The size of a regular file at `rel`; none for anything else.
  auto on_disk = [&](const std::string& rel) -> std::optional<uint64_t> {
    // A folder that cannot be opened counts as empty, so the plan becomes a full download rather
    // than an error.
    if (rerr) return std::nullopt;
    auto [info, err] = root.Stat(rel);
    if (err || info.kind != platform::EntryInfo::kFile) return std::nullopt;
    return info.size;
  };
  // Remembers absent files too, so each path is looked up once and all figures for a file rest on
  // the same size.
  std::unordered_map<std::string, std::optional<uint64_t>> sizes;
  auto size_of = [&](const std::string& rel) {
    auto it = sizes.find(rel);
    if (it == sizes.end()) it = sizes.emplace(rel, on_disk(rel)).first;
    return it->second;
  };
  // An absent file has no size and so never equals the manifest's, not even for an entry of size
  // 0.
  auto present = [&](const pack::MetaEntry& e) { return size_of(e.Path) == e.SizeUncompressed; };

  std::unordered_map<std::string_view, const pack::MetaEntry*> was;
  if (installed) {
    for (const pack::MetaEntry& e : installed->Entries) was.emplace(e.Path, &e);
    plan.seed->AddManifest(*installed, present);
  }
  plan.seed->AddManifest(target, present);

  Preflight& cost = plan.cost;
  for (const pack::MetaEntry& e : target.Entries) {
    if (e.Chunks.empty()) continue;
    const uint64_t have = size_of(e.Path).value_or(0);
    // Only growth counts: a file going from 100 to 150 bytes adds 50, while one shrinking to 80
    // adds nothing and gives no credit to other files.
    if (e.SizeUncompressed > have) cost.space = SaturatingAdd(cost.space, e.SizeUncompressed - have);
    // The chunks in place at the front of the file, as far as the
    // manifests tell: the same as the installed build's file of that name.
    const pack::MetaEntry* before = &e;
    // Without an installed manifest the entry is compared with itself, so the size on disk alone
    // decides: with three 10-byte chunks and 25 bytes on disk, the first two are in place and the
    // third, ending at 30, is not. With one, a file it does not list has nothing in place.
    if (installed) {
      auto it = was.find(e.Path);
      before = it == was.end() ? nullptr : it->second;
    }
    // Where each chunk of the installed file of that name starts.
    std::vector<uint64_t> before_at;
    if (before) {
      uint64_t at = 0;
      for (const pack::MetaChunk& c : before->Chunks) {
        before_at.push_back(at);
        at += c.SizeUncompressed;
      }
    }
    const bool on_disk = size_of(e.Path).has_value();
    // A chunk must keep its index, its offset, its hash and its size; one inserted at the front
    // therefore puts all later ones out of place.
    auto in_place = [&](size_t j, uint64_t at) {
      const pack::MetaChunk& c = e.Chunks[j];
      return on_disk && j < before_at.size() && before_at[j] == at && SameChunk(c, before->Chunks[j]) &&
             at + c.SizeUncompressed <= have;
    };
    const size_t n = e.Chunks.size();
    size_t k = 0;
    uint64_t offset = 0;
    while (k < n && in_place(k, offset)) offset += e.Chunks[k++].SizeUncompressed;
    // Then copied from the front for as long as the chunks are found on the
    // PC: the pipeline's order.
    const size_t first_copy = k;
    for (; k < n; ++k) {
      const pack::MetaChunk& c = e.Chunks[k];
      const pack::ChunkPlace* p = plan.seed->Find(c.Hash, e.Path, offset);
      if (!p || p->size != c.SizeUncompressed) break;
      cost.reused = SaturatingAdd(cost.reused, c.SizeUncompressed);
      cost.write = SaturatingAdd(cost.write, c.SizeUncompressed);
      offset += c.SizeUncompressed;
    }
    if (k == n) continue;
    // One run of missing chunks with everything behind it in place or found
    // in another file: only the run is fetched. Otherwise the file is
    // fetched from its first missing chunk to its end.
    const size_t gap = k;
    // Example with chunks A to E: A in place, B and C missing, D in place, E in another file. The
    // run is B and C, so only those are fetched and E is copied. Were E missing too, it would not
    // adjoin the run, and B to E would all be fetched.
    size_t gap_end = gap + 1;
    uint64_t behind_reused = 0;
    bool single = on_disk || gap > first_copy;
    uint64_t at = offset + e.Chunks[gap].SizeUncompressed;
    for (size_t j = gap + 1; single && j < n; at += e.Chunks[j++].SizeUncompressed) {
      const pack::MetaChunk& c = e.Chunks[j];
      if (in_place(j, at)) continue;
      const pack::ChunkPlace* p = plan.seed->Find(c.Hash, e.Path, 0);
      if (p && p->size == c.SizeUncompressed) {
        behind_reused += c.SizeUncompressed;
      } else if (gap_end == j) {
        ++gap_end;
      } else {
        single = false;
      }
    }
    if (gap_end == n) single = false;
    const size_t fetch_end = single ? gap_end : n;
    for (size_t j = gap; j < fetch_end; ++j) {
      cost.download = SaturatingAdd(cost.download, e.Chunks[j].SizeCompressed);
      cost.write = SaturatingAdd(cost.write, e.Chunks[j].SizeUncompressed);
    }
    // Added only now because a scan that met a second gap leaves a partial sum, whose chunks are
    // already counted as fetched. Chunks in place behind the run cost nothing.
    if (single) {
      cost.reused = SaturatingAdd(cost.reused, behind_reused);
      cost.write = SaturatingAdd(cost.write, behind_reused);
    }
  }
  return plan;
}

// A failed fetch is only logged: the caller then plans without this manifest and the task goes on.
std::optional<pack::Meta> InstalledMeta(const Environment& env, std::stop_token ctx, const Subject& subject) {
  if (subject.CurrentId.empty() || subject.CurrentId == subject.TargetId) return std::nullopt;
  std::string url = Sprintf("%s/%d/%s/%s-%s.meta", env.download_base_url(), subject.Pid, subject.CurrentId, env.os_id,
                            env.arch_id);
  pack::Meta meta;
  if (Error err = pack::DownloadValidMeta(*env.http, ctx, url, &meta, env.meta_limits)) {
    log::Debug("No manifest of the installed build %v: %v", subject.CurrentId, err);
    return std::nullopt;
  }
  return meta;
}

void SeedFromDisk(const std::string& location, const pack::Meta& meta, pack::ChunkSeed& seed) {
  auto [root, err] = pack::SafeDir::Open(location);
  if (err) return;
  // Only kind and size are compared here, no digest, so a damaged file of the right size still
  // enters the seed.
  seed.AddManifest(meta, [&root](const pack::MetaEntry& e) {
    auto [info, serr] = root.Stat(e.Path);
    return !serr && info.kind == platform::EntryInfo::kFile && info.size == e.SizeUncompressed;
  });
}

Preflight PlanPatch(const std::vector<pack::PatchEntry>& steps, const pack::ChunkSeed* seed) {
  Preflight cost;
  for (const pack::PatchEntry& step : steps) {
    for (const pack::MetaPatchEntry& e : step.meta.PatchEntries) {
      cost.download = SaturatingAdd(cost.download, e.DiffSize);
      cost.reused = SaturatingAdd(cost.reused, e.SourceSize);
      cost.write = SaturatingAdd(cost.write, e.TargetSize);
    }
    for (const pack::MetaEntry& e : step.meta.NewEntries) {
      // Copied from the front while found, then fetched: the pipeline's
      // order.
      bool copying = seed != nullptr;
      uint64_t offset = 0;
      for (const pack::MetaChunk& c : e.Chunks) {
        const pack::ChunkPlace* p = copying ? seed->Find(c.Hash, e.Path, offset) : nullptr;
        if (p && p->size == c.SizeUncompressed) {
          cost.reused = SaturatingAdd(cost.reused, c.SizeUncompressed);
        } else {
          // One miss ends copying for the rest of the file: with 10-byte chunks found, missing,
          // found, 10 bytes are reused and the last two chunks are fetched.
          copying = false;
          cost.download = SaturatingAdd(cost.download, c.SizeCompressed);
        }
        offset += c.SizeUncompressed;
      }
      cost.write = SaturatingAdd(cost.write, e.SizeUncompressed);
    }
  }
  cost.space = pack::SpaceNeeded(steps);
  return cost;
}

// An empty `free_space` falls back to the real volume query. Needing exactly what is free passes,
// as only a larger need is refused.
Error CheckPreflight(const Preflight& cost, const std::string& location, const FreeSpaceFn& free_space) {
  auto [free, err] = free_space ? free_space(location) : pack::FreeSpace(location);
  if (err) {
    log::Info("Preflight: download %d bytes, reuse %d bytes, write %d bytes, free space needed %d bytes (free "
              "space unknown: %v)",
              cost.download, cost.reused, cost.write, cost.space, err);
    return {};
  }
  if (cost.space > free) {
    log::Error("Not enough free space: need %d bytes, %d free (download %d bytes, reuse %d bytes, write %d bytes)",
               cost.space, free, cost.download, cost.reused, cost.write);
    return pack::NoSpaceError(location);
  }
  log::Info("Preflight: download %d bytes, reuse %d bytes, write %d bytes, free space needed %d of %d bytes",
            cost.download, cost.reused, cost.write, cost.space, free);
  return {};
}

}  // namespace nubrix::distribution
