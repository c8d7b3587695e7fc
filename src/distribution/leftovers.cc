#include "distribution/leftovers.h"

#include <algorithm>
#include <set>

#include "log/log.h"
#include "pack/content_verify.h"
#include "base/ascii.h"

namespace nubrix::distribution {
namespace {

std::string Folded(const std::string& path) {
  std::string out = AsciiLower(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

size_t RemoveLeftovers(std::stop_token st, const std::string& location, const pack::Meta& installed,
                       const pack::Meta& target) {
  auto [root, err] = pack::SafeDir::Open(location);
  if (err) return 0;
  std::set<std::string> wanted;
  for (const pack::MetaEntry& e : target.Entries) wanted.insert(Folded(e.Path));
  size_t removed = 0;
  std::set<std::string, std::greater<>> folders;  // deepest first
  for (const pack::MetaEntry& e : installed.Entries) {
    if (st.stop_requested()) break;
    if (wanted.contains(Folded(e.Path))) continue;
    auto [info, serr] = root.Stat(e.Path);
    if (serr || info.kind != platform::EntryInfo::kFile || info.size != e.SizeUncompressed) continue;
    pack::VerifyResult v = pack::VerifyFile(root, e.Path, e.Chunks, nullptr, st);
    if (v.err || v.index != e.Chunks.size()) continue;
    if (Error rerr = root.Remove(e.Path)) {
      log::Debug("Fail remove %s: %v", e.Path, rerr);
      continue;
    }
    ++removed;
    for (size_t slash = e.Path.find_last_of('/'); slash != std::string::npos && slash > 0;
         slash = e.Path.find_last_of('/', slash - 1)) {
      folders.insert(e.Path.substr(0, slash));
    }
  }
  // Only an empty folder goes, so one the target still uses stays.
  for (const std::string& f : folders) IgnoreError(root.Remove(f), "a folder still in use stays");
  if (removed > 0) log::Info("Removed %d files of build %s that build %s does not list", removed, installed.Info.Id,
                             target.Info.Id);
  return removed;
}

}  // namespace nubrix::distribution
