// `nubrix-pack inspect`: a manifest as JSON, field names as in the format.
#include <nlohmann/json.hpp>

#include "commands.h"
#include "pack/manifest.h"

namespace nubrix::packtool {

namespace {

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

}  // namespace

int RunInspect(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.positional.size() != 2) {
    err << "usage: nubrix-pack inspect <meta>\n";
    return 2;
  }
  pack::Meta meta;
  if (Error e = meta.Load(args.positional[1])) {
    err << "read " << args.positional[1] << ": " << e.Text() << "\n";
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
