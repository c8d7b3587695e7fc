/*
 * Deletes what earlier work left in an install folder, by two different tests.
 * RemoveAgentLeftovers goes by name, deriving the temporary names from the target build's entries.
 * RemoveFilesOfOtherBuild goes by content: a file is removed if the kept build does not list it
 * and it still matches the other build's size and chunks. Both carry on past a failed removal and
 * return how many succeeded.
 */
#include "distribution/leftovers.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "game/descriptor/descriptor.h"
#include "log/log.h"
#include "pack/content/content_verify.h"
#include "pack/patch/patch_fs.h"
#include "base/ascii.h"
#include "base/u8path.h"

namespace nubrix::distribution {

namespace {

constexpr char kReplaceSuffix[] = ".nbrx-new";  // game/descriptor/game_files.cc writes through it
constexpr int kMaxParentDepth = 20;

// Paths compared as a volume that ignores case would.
std::string Folded(const std::string& path) {
  std::string out = AsciiLower(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// False also covers a missing entry, a folder of that name and a failed removal, so callers can
// count the true results.
bool RemoveIfThere(const platform::SafeDir& root, const std::string& rel) {
  auto [info, err] = root.Stat(rel);
  if (err) return false;
  if (info.kind == platform::EntryInfo::kDir) return false;
  if (Error rerr = root.Remove(rel)) {
    log::Debug("Not removed: %v", rerr);
    return false;
  }
  return true;
}

}  // namespace

size_t RemoveAgentLeftovers(const platform::SafeDir& root, const pack::MetaEntries& entries) {
  size_t removed = 0;
  // Cleaned whether or not the manifest lists them.
  std::vector<std::string> own = {game::kInfoFileName, "nbrx-cfg/config.json", "nbrx-cfg/cfg.json"};
  for (const pack::MetaEntry& e : entries) {
    if (RemoveIfThere(root, pack::PatchedPath(e.Path))) ++removed;
    if (RemoveIfThere(root, e.Path + kReplaceSuffix)) ++removed;
  }
  for (const std::string& rel : own) {
    if (RemoveIfThere(root, rel + kReplaceSuffix)) ++removed;
  }
  // The staging folder sits right below the install folder, so its path
  // has no link on the way to follow; remove_all removes links themselves.
  auto [info, err] = root.Stat(pack::kRecoverStaging);
  if (!err) {
    std::error_code ec;
    std::filesystem::remove_all(tools::U8Path(root.Describe(pack::kRecoverStaging)), ec);
    if (ec) {
      log::Debug("Not removed: %v: %v", root.Describe(pack::kRecoverStaging), ec.message());
    } else {
      // The whole staging tree counts as one.
      ++removed;
    }
  }
  if (removed > 0) log::Debug("Removed %d temporary files of an earlier task", removed);
  return removed;
}

size_t RemoveFilesOfOtherBuild(const platform::SafeDir& root, const pack::MetaEntries& other,
                               const pack::MetaEntries& keep, std::stop_token st) {
  std::set<std::string> kept;
  for (const pack::MetaEntry& e : keep) kept.insert(Folded(e.Path));
  size_t removed = 0;
  // Descending order puts a path before its own prefixes: "a/b/c", then "a/b", then "a".
  std::set<std::string, std::greater<>> folders;
  for (const pack::MetaEntry& e : other) {
    if (st.stop_requested()) break;
    // If the new build lists "Data/x.bin" as "data/x.bin", both names are one file on a volume
    // that ignores case, and removing the old name would delete the new file.
    if (kept.contains(Folded(e.Path))) continue;
    auto [info, serr] = root.Stat(e.Path);
    if (serr || info.kind != platform::EntryInfo::kFile || info.size != e.SizeUncompressed) continue;
    pack::VerifyResult v = pack::VerifyFile(root, e.Path, e.Chunks, nullptr, st);
    // The index has to reach the end of the chunk list; a verification that ends early leaves the
    // file in place.
    if (v.err || v.index != e.Chunks.size()) continue;
    if (Error err = root.Remove(e.Path)) {
      log::Debug("Not removed: %v", err);
      continue;
    }
    ++removed;
    std::string p = e.Path;
    for (int depth = 0; depth < kMaxParentDepth; ++depth) {
      // "a/b/c.txt" adds "a/b", then "a"; a path without a slash adds nothing.
      size_t slash = p.find_last_of('/');
      if (slash == std::string::npos || slash == 0) break;
      p.resize(slash);
      folders.insert(p);
    }
  }
  // Innermost first; a folder that still holds anything stays.
  for (const std::string& f : folders) {
    auto [info, serr] = root.Stat(f);
    if (!serr && info.kind == platform::EntryInfo::kDir) IgnoreError(root.Remove(f), "a folder in use stays");
  }
  if (removed > 0) log::Debug("Removed %d files of the build before", removed);
  return removed;
}

}  // namespace nubrix::distribution
