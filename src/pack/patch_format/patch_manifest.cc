#include "pack/patch_format/patch_manifest.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "pack/format/compressed_record.h"
#include "platform/fs/path_safety.h"
#include "pack/patch_format/patch_manifest_schema.h"
#include "base/gofmt.h"
#include "base/u8path.h"
#include "base/json_depth.h"

namespace nubrix::pack {

namespace {

Error Invalid(std::string_view what, size_t index, const std::string& path, const std::string& why) {
  return Errorf("invalid patch manifest: %s %d %q: %s", std::string(what), index, path, why);
}

void SetFileMode(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::permissions(tools::U8Path(path),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::group_write | fs::perms::others_read,
                  ec);
}

}  // namespace

std::string PatchDescription::ToJson() const {
  nlohmann::ordered_json j;
  j["source-id"] = SourceId;
  j["target-id"] = TargetId;
  return j.dump();
}

Result<PatchDescription> PatchDescription::FromJson(std::string_view text) {
  if (Error err = CheckJsonDepth(text)) return err.Wrap("invalid patch description");
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Error("invalid patch description");
  PatchDescription d;
  for (auto [key, field] : {std::pair{"source-id", &d.SourceId}, std::pair{"target-id", &d.TargetId}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) return Errorf("invalid patch description: %s is not a text", key);
    *field = it->get<std::string>();
  }
  return d;
}

Error PatchDescription::Save(const std::string& path) const {
  std::ofstream out(tools::U8Path(path), std::ios::binary | std::ios::trunc);
  if (!out) return Errorf("create %s: failed", path);
  out << ToJson();
  out.close();
  if (!out) return Errorf("write %s: failed", path);
  SetFileMode(path);
  return {};
}

void MetaPatchEntry::SetPath(std::string_view path) { Path = SlashPath(path); }
std::string MetaPatchEntry::GetPath() const { return BackslashPath(Path); }
void MetaPatchRemove::SetPath(std::string_view path) { Path = SlashPath(path); }
std::string MetaPatchRemove::GetPath() const { return BackslashPath(Path); }

void MetaPatch::RegisterPatchFile(const MetaPatchEntry& entry) {
  PatchEntries.push_back(entry);
  Info.FilesCount += 1;
  Info.TargetSize += entry.TargetSize;
  Info.SourceSize += entry.SourceSize;
  Info.DiffSize += entry.DiffSize;
}

void MetaPatch::RegisterNewFile(const MetaEntry& entry) {
  NewEntries.push_back(entry);
  Info.FilesCount += 1;
  Info.TargetSize += entry.SizeUncompressed;
}

Result<std::string> EncodeMetaPatch(const MetaPatch& meta) { return EncodeToString(meta); }

DecodeLimits MetaPatchDecodeLimits(const MetaLimits& limits) {
  DecodeLimits d = MetaDecodeLimits(limits);
  d.lists = {{TypeOf<std::vector<MetaPatchEntry>>(), limits.max_entries, "patch entries"},
             {TypeOf<MetaEntries>(), limits.max_entries, "new entries"},
             {TypeOf<std::vector<MetaChunk>>(), limits.max_chunks, "chunks"},
             {TypeOf<std::vector<MetaPatchRemove>>(), limits.max_entries, "remove entries"}};
  return d;
}

Error DecodeMetaPatch(std::string_view stream, MetaPatch* meta, const MetaLimits& limits) {
  if (stream.size() > limits.max_decompressed) {
    return Errorf("patch manifest of %d bytes (at most %d)", stream.size(), limits.max_decompressed);
  }
  RecordStreamReader r(BytesSource(stream), MetaPatchDecodeLimits(limits));
  return r.Decode(meta);
}

Error ReadCompressedMetaPatch(const ReadFn& source, MetaPatch* meta, const MetaLimits& limits) {
  *meta = MetaPatch{};
  return ReadCompressedRecord(source, *TypeOf<MetaPatch>(), meta, limits.max_decompressed,
                              MetaPatchDecodeLimits(limits));
}

Error WriteCompressedMetaPatch(const MetaPatch& meta, const WriteFn& sink, int level) {
  return WriteCompressedRecord(*TypeOf<MetaPatch>(), &meta, sink, level);
}

Error MetaPatch::Load(const std::string& path) {
  std::ifstream in(tools::U8Path(path), std::ios::binary);
  if (!in) return Errorf("open %s: failed", path);
  MetaPatch loaded;
  Error err = ReadCompressedMetaPatch(
      [&in](std::span<uint8_t> buf) -> Result<size_t> {
        in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
        if (in.bad()) return Error("read failed");
        return static_cast<size_t>(in.gcount());
      },
      &loaded);
  log::Debug("Decompressor closed");
  in.close();
  log::Debug("Meta patch file closed");
  if (err) return err;
  *this = std::move(loaded);
  return {};
}

Error MetaPatch::Write(const std::string& path) const {
  std::ofstream out(tools::U8Path(path), std::ios::binary | std::ios::trunc);
  if (!out) return Errorf("create %s: failed", path);
  Error err = WriteCompressedMetaPatch(*this, [&out](std::span<const uint8_t> d) -> Error {
    out.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
    return out ? Error() : Error("write failed");
  });
  out.close();
  if (!err && !out) err = Errorf("write %s: failed", path);
  log::Debug("Meta patch file closed");
  SetFileMode(path);
  return err;
}

Error ValidateMetaPatch(const MetaPatch& meta) {
  constexpr size_t kHashSize = 32;
  std::set<std::string> seen;
  // Patch ranges and new-file ranges, by start: none may overlap.
  std::map<uint64_t, std::pair<uint64_t, std::string>> ranges;
  auto add_range = [&](uint64_t begin, uint64_t size, const std::string& path) -> Error {
    uint64_t end;
    if (__builtin_add_overflow(begin, size, &end)) return Errorf("invalid patch manifest: %q: range overflows", path);
    if (size == 0) return {};
    auto next = ranges.lower_bound(begin);
    if (next != ranges.end() && next->first < end) {
      return Errorf("invalid patch manifest: %q overlaps %q in the contents file", path, next->second.second);
    }
    if (next != ranges.begin()) {
      auto prev = std::prev(next);
      if (prev->second.first > begin) {
        return Errorf("invalid patch manifest: %q overlaps %q in the contents file", path, prev->second.second);
      }
    }
    ranges.emplace(begin, std::pair{end, path});
    return {};
  };
  // What the step writes, so that a space check adding it up cannot wrap.
  uint64_t target_total = 0;
  for (size_t i = 0; i < meta.PatchEntries.size(); ++i) {
    const MetaPatchEntry& e = meta.PatchEntries[i];
    if (Error err = CheckEntryPath(e.Path)) return Invalid("patch entry", i, e.Path, err.Text());
    if (!seen.insert(EntryPathKey(e.Path)).second) return Invalid("patch entry", i, e.Path, "path listed twice");
    if (e.SourceHash.size() != kHashSize || e.TargetHash.size() != kHashSize) {
      return Invalid("patch entry", i, e.Path, "hash not of 32 bytes");
    }
    if (e.DiffSize == 0) return Invalid("patch entry", i, e.Path, "empty patch");
    if (e.TargetSize > static_cast<uint64_t>(INT64_MAX) || e.SourceSize > static_cast<uint64_t>(INT64_MAX)) {
      return Invalid("patch entry", i, e.Path, "size out of range");
    }
    if (Error err = add_range(e.DiffOffset, e.DiffSize, e.Path)) return err;
    if (__builtin_add_overflow(target_total, e.TargetSize, &target_total)) {
      return Invalid("patch entry", i, e.Path, "sizes overflow");
    }
  }
  Meta added;
  added.Entries = meta.NewEntries;
  if (Error err = ValidateMeta(added)) {
    return Error("invalid patch manifest: new files: " + err.Text().substr(err.Text().find(": ") + 2));
  }
  for (size_t i = 0; i < meta.NewEntries.size(); ++i) {
    const MetaEntry& e = meta.NewEntries[i];
    if (!seen.insert(EntryPathKey(e.Path)).second) return Invalid("new entry", i, e.Path, "path listed twice");
    if (e.SizeUncompressed > static_cast<uint64_t>(INT64_MAX) ||
        __builtin_add_overflow(target_total, e.SizeUncompressed, &target_total)) {
      return Invalid("new entry", i, e.Path, "sizes overflow");
    }
    if (!e.Chunks.empty()) {
      if (Error err = add_range(e.Chunks.front().PackOffset, e.SizeCompressed, e.Path)) return err;
    }
  }
  for (size_t i = 0; i < meta.RemoveEntries.size(); ++i) {
    const MetaPatchRemove& e = meta.RemoveEntries[i];
    if (Error err = CheckEntryPath(e.Path)) return Invalid("remove entry", i, e.Path, err.Text());
    if (!seen.insert(EntryPathKey(e.Path)).second) return Invalid("remove entry", i, e.Path, "path listed twice");
  }
  return {};
}

std::string PatchFileName(std::string_view os_id, std::string_view arch_id, std::string_view kind) {
  return Sprintf("%s-%s-patch.%s", std::string(os_id), std::string(arch_id), std::string(kind));
}

}  // namespace nubrix::pack
