#include <filesystem>

#include "pack/patch/patch_fs.h"
#include "base/sys_error.h"
#include "base/u8path.h"

namespace nubrix::pack {

Result<FileFingerPrint> FingerPrintIn(const platform::SafeDir& root, std::string_view rel, std::stop_token st) {
  auto [f, err] = root.OpenRead(rel);
  if (err) return err;
  f.AdviseSequential();
  return HashWholeFile(f, st);
}

Result<uint64_t> FreeSpace(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path p = tools::U8Path(path);
  std::error_code ec;
  while (!p.empty() && !fs::exists(p, ec)) {
    if (p == p.parent_path()) break;
    p = p.parent_path();
  }
  if (p.empty()) p = ".";
  fs::space_info si = fs::space(p, ec);
  if (ec) return MakeSysError("statfs", tools::PathString(p), ec);
  return static_cast<uint64_t>(si.available);
}

}  // namespace nubrix::pack
