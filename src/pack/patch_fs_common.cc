#include <filesystem>

#include "pack/patch_fs.h"

namespace nubrix::pack {

Result<uint64_t> FreeSpace(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path p(path);
  std::error_code ec;
  while (!p.empty() && !fs::exists(p, ec)) {
    if (p == p.parent_path()) break;
    p = p.parent_path();
  }
  if (p.empty()) p = ".";
  fs::space_info si = fs::space(p, ec);
  if (ec) return Error("statfs " + p.string() + ": " + ec.message());
  return static_cast<uint64_t>(si.available);
}

}  // namespace nubrix::pack
