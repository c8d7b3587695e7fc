#include <filesystem>
#include <vector>

#include "pack/content_sha256.h"
#include "pack/patch_fs.h"
#include "base/sys_error.h"

namespace nubrix::pack {

Result<FileFingerPrint> FingerPrintIn(const platform::SafeDir& root, std::string_view rel) {
  auto [f, err] = root.OpenRead(rel);
  if (err) return err;
  f.AdviseSequential();
  Sha256 hash;
  std::vector<uint8_t> buf(1 << 20);
  FileFingerPrint fp;
  for (;;) {
    auto [n, rerr] = f.Read(buf);
    if (rerr) return rerr;
    if (n == 0) break;
    hash.Update(std::span<const uint8_t>(buf.data(), n));
    fp.size += static_cast<int64_t>(n);
  }
  fp.sum = hash.Finish();
  return fp;
}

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
