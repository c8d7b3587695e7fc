#include "pack/format/manifest.h"

#include <algorithm>

#include "base/gofmt.h"
#include "pack/format/manifest_schema.h"
#include "platform/fs/path_safety.h"

namespace nubrix::pack {

void MetaEntry::SetPath(std::string_view path) { Path = SlashPath(path); }

std::string MetaEntry::GetPath() const { return BackslashPath(Path); }

uint64_t MetaEntry::GetCompressedSize(uint64_t from) const {
  uint64_t sum = 0;
  for (uint64_t i = from; i < Chunks.size(); ++i) sum += Chunks[i].SizeCompressed;
  return sum;
}

uint64_t MetaEntry::GetUncompressedSize(uint64_t from) const {
  uint64_t sum = 0;
  for (uint64_t i = from; i < Chunks.size(); ++i) sum += Chunks[i].SizeUncompressed;
  return sum;
}

namespace {
uint64_t FirstOffset(const MetaEntry& e) { return e.Chunks.empty() ? 0 : e.Chunks.front().PackOffset; }
}  // namespace

bool MetaEntriesLess(const MetaEntry& a, const MetaEntry& b) { return FirstOffset(a) > FirstOffset(b); }

void SortMetaEntries(MetaEntries& entries) { std::sort(entries.begin(), entries.end(), MetaEntriesLess); }

void Meta::RegisterFile(std::string_view path, uint64_t size, int64_t time) {
  MetaEntry e;
  e.SetPath(path);
  e.Time = time;
  e.SizeUncompressed = size;
  Entries.push_back(std::move(e));
  Info.FilesCount += 1;
  Info.SizeUncompressed += size;
}

Result<std::string> EncodeMeta(const Meta& meta) { return EncodeToString(meta); }

DecodeLimits MetaDecodeLimits(const MetaLimits& limits) {
  DecodeLimits d;
  d.max_message = std::min<uint64_t>(limits.max_decompressed, kMaxMessageSize - 1);
  d.max_type_definitions = limits.max_type_definitions;
  d.max_name = limits.max_name;
  d.lists = {{TypeOf<MetaEntries>(), limits.max_entries, "entries"},
             {TypeOf<std::vector<MetaChunk>>(), limits.max_chunks, "chunks"}};
  return d;
}

Error DecodeMeta(std::string_view stream, Meta* meta, const MetaLimits& limits) {
  if (stream.size() > limits.max_decompressed) {
    return Errorf("manifest of %d bytes (at most %d)", stream.size(), limits.max_decompressed);
  }
  RecordStreamReader r(BytesSource(stream), MetaDecodeLimits(limits));
  return r.Decode(meta);
}

}  // namespace nubrix::pack
