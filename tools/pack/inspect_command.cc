// `nubrix-pack inspect`: a manifest, a patch manifest or a patch
// description as JSON, field names as in the format.
#include <zstd.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "pack/format/manifest.h"
#include "pack/patch_format/patch_manifest.h"
#include "base/u8path.h"

namespace nubrix::packtool {

namespace {

// Writes two lowercase digits per byte, high half first, so 0x0A becomes 0a; an empty hash gives
// an empty string.
std::string HexOf(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

nlohmann::ordered_json ToJson(const pack::Meta& m) {
  nlohmann::ordered_json info = {
      {"Id", m.Info.Id},
      {"Type", m.Info.Type},
      {"Time", m.Info.Time},
      {"SizeUncompressed", m.Info.SizeUncompressed},
      {"SizeCompressed", m.Info.SizeCompressed},
      {"FilesCount", m.Info.FilesCount},
      {"CompressionAlgorithm", m.Info.CompressionAlgorithm},
      {"PacksCount", m.Info.PacksCount},
      {"FileChunkSize", m.Info.FileChunkSize},
  };
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const pack::MetaEntry& e : m.Entries) {
    nlohmann::ordered_json chunks = nlohmann::ordered_json::array();
    for (const pack::MetaChunk& c : e.Chunks) {
      chunks.push_back({{"Hash", HexOf(c.Hash)},
                        {"PackNumber", c.PackNumber},
                        {"PackOffset", c.PackOffset},
                        {"SizeUncompressed", c.SizeUncompressed},
                        {"SizeCompressed", c.SizeCompressed}});
    }
    entries.push_back({{"Path", e.Path},
                       {"Time", e.Time},
                       {"SizeUncompressed", e.SizeUncompressed},
                       {"SizeCompressed", e.SizeCompressed},
                       {"Chunks", std::move(chunks)}});
  }
  return {{"Info", std::move(info)}, {"Entries", std::move(entries)}};
}

nlohmann::ordered_json ToJson(const pack::MetaPatch& m) {
  nlohmann::ordered_json info = {
      {"Type", m.Info.Type},
      {"Id", m.Info.Id},
      {"Time", m.Info.Time},
      {"SourceSize", m.Info.SourceSize},
      {"TargetSize", m.Info.TargetSize},
      {"DiffSize", m.Info.DiffSize},
      {"FilesCount", m.Info.FilesCount},
      {"CompressionAlgorithm", m.Info.CompressionAlgorithm},
  };
  nlohmann::ordered_json patches = nlohmann::ordered_json::array();
  for (const pack::MetaPatchEntry& e : m.PatchEntries) {
    patches.push_back({{"Path", e.Path},
                       {"DiffOffset", e.DiffOffset},
                       {"DiffSize", e.DiffSize},
                       {"SourceSize", e.SourceSize},
                       {"SourceHash", HexOf(e.SourceHash)},
                       {"TargetSize", e.TargetSize},
                       {"TargetHash", HexOf(e.TargetHash)},
                       {"TargetTime", e.TargetTime}});
  }
  // Wraps the new entries in a temporary build manifest so that the other ToJson formats them and
  // their chunks; its default Info is thrown away and only Entries is used.
  pack::Meta as_build;
  as_build.Entries = m.NewEntries;
  nlohmann::ordered_json removes = nlohmann::ordered_json::array();
  for (const pack::MetaPatchRemove& r : m.RemoveEntries) removes.push_back({{"Path", r.Path}});
  return {{"Info", std::move(info)},
          {"PatchEntries", std::move(patches)},
          {"NewEntries", ToJson(as_build)["Entries"]},
          {"RemoveEntries", std::move(removes)}};
}

// Gives an empty string both for an empty file and for one that cannot be opened, which is why
// RunInspect probes the file first.
std::string ReadAll(const std::string& path) {
  std::ifstream in(tools::U8Path(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The decompressed record stream names its root record type first; a
// patch manifest is told from a build manifest by that name.
bool LooksLikePatchManifest(const std::string& compressed) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> d(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!d) return false;
  // Only the first 4096 decompressed bytes are examined, so a large manifest is not unpacked just
  // to tell its kind.
  std::string head(4096, '\0');
  ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
  ZSTD_outBuffer out{head.data(), head.size(), 0};
  while (out.pos < out.size && in.pos < in.size) {
    size_t r = ZSTD_decompressStream(d.get(), &out, &in);
    // An error or the end of the frame ends the loop, and what was decoded so far is still
    // searched. Input that is not Zstandard leaves head empty, so the answer is false and
    // RunInspect tries it as a build manifest.
    if (ZSTD_isError(r) || r == 0) break;
  }
  head.resize(out.pos);
  // The byte 9 before the name equals its length of nine letters, so the name as the tail of a
  // longer word does not match. The escape ends at M, which is not a hex digit.
  return head.find("\x09MetaPatch") != std::string::npos;
}

// Invalid UTF-8 in a string becomes the replacement character, where the default handler would
// throw. Other non-ASCII text is written as it is, not escaped.
const auto kJsonDump = [](const nlohmann::ordered_json& j) {
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
};

}  // namespace

// Tells the kind of file from its content, not its name: a leading brace means a patch
// description, then the record name is looked for, and the rest is taken for a build manifest.
// Returns 2 for wrong usage, 1 if the file cannot be opened, loaded or validated, and 0 otherwise.
int RunInspect(const Args& args, std::ostream& out, std::ostream& err) {
  // The command word is itself the first positional, so a single file makes two.
  if (args.positional.size() != 2) {
    err << "usage: nubrix-pack inspect <file>\n";
    return 2;
  }
  const std::string& path = args.positional[1];
  std::ifstream probe(tools::U8Path(path), std::ios::binary);
  if (!probe) {
    err << "read " << path << ": cannot open\n";
    return 1;
  }
  probe.close();
  const std::string raw = ReadAll(path);
  if (!raw.empty() && raw.front() == '{') {
    auto [desc, derr] = pack::PatchDescription::FromJson(raw);
    if (derr) {
      err << path << ": not a patch description: " << derr.Text() << "\n";
      return 1;
    }
    out << kJsonDump({{"source-id", desc.SourceId}, {"target-id", desc.TargetId}}) << "\n";
    return 0;
  }
  if (LooksLikePatchManifest(raw)) {
    pack::MetaPatch patch;
    if (Error e = patch.Load(path)) {
      err << path << ": not a patch manifest: " << e.Text() << "\n";
      return 1;
    }
    out << kJsonDump(ToJson(patch)) << "\n";
    // The manifest is printed before it is validated, so one that breaks the rules can still be
    // looked at; the exit code is then 1.
    if (Error e = pack::ValidateMetaPatch(patch)) {
      err << e.Text() << "\n";
      return 1;
    }
    return 0;
  }
  pack::Meta meta;
  if (Error e = meta.Load(path)) {
    err << path << ": not a manifest: " << e.Text() << "\n";
    return 1;
  }
  // Paths are whatever bytes the manifest holds; never fail on them here.
  out << ToJson(meta).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  if (Error e = pack::ValidateMeta(meta)) {
    err << e.Text() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace nubrix::packtool
