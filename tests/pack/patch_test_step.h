// Builds patch steps in memory (description, patch manifest and contents)
// from two states of a folder, and serves them with their builds.
#pragma once

#include <zstd.h>

#include <map>
#include <string>

#include "bsdiff_test_util.h"
#include "content_fake_http.h"
#include "content_test_package.h"
#include "pack/format/compressed_record.h"
#include "pack/patch_format/patch_manifest.h"
#include "pack/patch_format/patch_manifest_schema.h"

namespace nubrix::pack::testing {

using Files = std::map<std::string, std::string>;

// ServeStep and ServeFullBuild both build their addresses from these two values through BuildUrl,
// so a client under test has to be set up with the same pair.
inline constexpr char kPatchBase[] = "https://dl.test/distr";
inline constexpr uint16_t kPatchPid = 7;

// Returns a vector because the manifest's hash fields are byte vectors; the span only views the
// string, without a copy.
inline std::vector<uint8_t> HashOf(const std::string& s) {
  Digest d = tools::Sha256Of(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  return {d.begin(), d.end()};
}

// A patch that adds the byte differences over the common length and copies
// the rest from the extra block.
inline std::string PatchBetween(const std::string& from, const std::string& to) {
  // From "abc" to "abXY", common is 3, the differences are 0, 0 and 245 ('X' - 'c' modulo 256),
  // and the extra block is "Y". If the target is shorter, the extra block is empty and the rest of
  // the source goes unused.
  size_t common = std::min(from.size(), to.size());
  std::string diff(common, '\0');
  for (size_t i = 0; i < common; ++i) diff[i] = static_cast<char>(to[i] - from[i]);
  std::vector<Triple> t;
  t.push_back({static_cast<int64_t>(common), static_cast<int64_t>(to.size() - common), 0});
  return MakePatch(t, diff, to.substr(common), static_cast<int64_t>(to.size()));
}

// The offsets in meta point into contents, which holds all patches first and then the data of the
// new files. Change one only together with the other.
struct Step {
  std::string from, to;
  MetaPatch meta;
  std::string contents;
};

inline Step MakeStep(const std::string& from_id, const Files& from, const std::string& to_id, const Files& to,
                     uint32_t chunk = 4096) {
  Step s;
  s.from = from_id;
  s.to = to_id;
  s.meta.Info.Id = from_id + "-" + to_id;
  for (const auto& [path, data] : to) {
    auto old = from.find(path);
    // New files are left to the second loop, and unchanged files get no entry at all.
    if (old == from.end()) continue;
    if (old->second == data) continue;
    MetaPatchEntry e;
    e.SetPath(path);
    std::string p = PatchBetween(old->second, data);
    // Taken before the patch is appended, so it is the position where this patch will start.
    e.DiffOffset = s.contents.size();
    e.DiffSize = p.size();
    e.SourceSize = old->second.size();
    e.SourceHash = HashOf(old->second);
    e.TargetSize = data.size();
    e.TargetHash = HashOf(data);
    e.TargetTime = 1700000100;
    s.contents += p;
    // Comes last because registration adds the entry's sizes to the totals in Info.
    s.meta.RegisterPatchFile(e);
  }
  std::vector<FileSpec> added;
  for (const auto& [path, data] : to) {
    if (!from.contains(path)) added.push_back({path, data, 1700000200});
  }
  Package p = BuildPackage(added, chunk);
  for (MetaEntry e : p.meta.Entries) {
    // The package counts its offsets from its own start. With 100 bytes of patches before it, a
    // chunk at 0 moves to 100. This has to happen before the package is appended, while
    // contents.size() is still the length of the patches.
    for (MetaChunk& c : e.Chunks) c.PackOffset += s.contents.size();
    s.meta.RegisterNewFile(e);
  }
  s.contents += p.contents;
  for (const auto& [path, data] : from) {
    if (!to.contains(path)) {
      MetaPatchRemove r;
      r.SetPath(path);
      s.meta.RemoveEntries.push_back(r);
    }
  }
  return s;
}

// The writer may hand over its output in several pieces, so the callback appends. An error comes
// back as an empty string, and the failure then shows up where that string is read.
inline std::string CompressedPatchMeta(const MetaPatch& m) {
  std::string out;
  Error err = WriteCompressedMetaPatch(m, [&](std::span<const uint8_t> d) {
    out.append(reinterpret_cast<const char*>(d.data()), d.size());
    return Error();
  });
  return err ? std::string() : out;
}

inline std::string CompressedMeta(const Meta& m) {
  std::string out;
  Error err = WriteCompressedMeta(m, [&](std::span<const uint8_t> d) {
    out.append(reinterpret_cast<const char*>(d.data()), d.size());
    return Error();
  });
  return err ? std::string() : out;
}

inline std::string BuildUrl(const std::string& build, const std::string& name) {
  return std::string(kPatchBase) + "/" + std::to_string(kPatchPid) + "/" + build + "/" + name;
}

// All three files are published under the source build, not the target; the description is what
// names the target.
inline void ServeStep(FakeHttp& http, const Step& s) {
  PatchDescription d{s.from, s.to, ""};
  http.Serve(BuildUrl(s.from, "linux-amd64-patch.json"), d.ToJson());
  http.Serve(BuildUrl(s.from, "linux-amd64-patch.meta"), CompressedPatchMeta(s.meta));
  http.Serve(BuildUrl(s.from, "linux-amd64-patch.contents"), s.contents);
}

inline void ServeFullBuild(FakeHttp& http, const std::string& id, const Files& files, uint32_t chunk = 4096) {
  std::vector<FileSpec> specs;
  for (const auto& [path, data] : files) specs.push_back({path, data, 1700000300});
  Package p = BuildPackage(specs, chunk);
  // BuildPackage is not given the build id, so it is set here, before the manifest is compressed.
  p.meta.Info.Id = id;
  http.Serve(BuildUrl(id, "linux-amd64.meta"), CompressedMeta(p.meta));
  http.Serve(BuildUrl(id, "linux-amd64.contents"), p.contents);
}

// Adds or overwrites only: files already under `root` that are not in the map stay.
inline void WriteTree(const std::filesystem::path& root, const Files& files) {
  for (const auto& [path, data] : files) WriteFile(root / path, data);
}

// Every regular file under `root`, by '/'-separated relative path.
inline Files ReadTree(const std::filesystem::path& root) {
  Files out;
  for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
    // is_regular_file follows links, so a link to a file would pass without the second test. Empty
    // folders leave no trace in the result.
    if (e.is_regular_file() && !e.is_symlink()) {
      out[std::filesystem::relative(e.path(), root).generic_string()] = ReadFile(e.path());
    }
  }
  return out;
}

}  // namespace nubrix::pack::testing
