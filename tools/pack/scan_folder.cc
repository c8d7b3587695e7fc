/*
 * Walks a folder tree into a sorted list of files with their sizes and modification times, giving
 * up at the first path CheckEntryPath refuses. Inside compares two paths component by component,
 * and NowUnix reads the clock; neither shares state with the scan.
 */
#include "scan_folder.h"

#include <algorithm>
#include <chrono>

#include "platform/fs/path_safety.h"
#include "base/gofmt.h"
#include "base/u8path.h"

namespace nubrix::packtool {

namespace fs = std::filesystem;
using tools::PathString;

namespace {

int64_t UnixSeconds(fs::file_time_type t) {
  auto sys = std::chrono::file_clock::to_sys(t);
  // Rounds down before 1970 too: half a second before the epoch gives -1, not 0.
  return std::chrono::floor<std::chrono::seconds>(sys).time_since_epoch().count();
}

}  // namespace

Result<std::vector<SourceFile>> ScanFolder(const fs::path& root, std::ostream& err) {
  std::vector<SourceFile> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  if (ec) return Errorf("read %s: %s", PathString(root), ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return Errorf("read %s: %s", PathString(root), ec.message());
    const fs::directory_entry& e = *it;
    // Tested first because is_directory and is_regular_file follow a link and would answer for its
    // target.
    if (e.is_symlink()) {
      err << "skipping symbolic link " << PathString(e.path()) << "\n";
      continue;
    }
    if (e.is_directory()) continue;
    if (!e.is_regular_file()) {
      err << "skipping special file " << PathString(e.path()) << "\n";
      continue;
    }
    SourceFile f;
    f.path = e.path();
    f.rel = tools::GenericPathString(fs::relative(e.path(), root));
    if (Error bad = pack::CheckEntryPath(f.rel)) return bad;
    f.size = e.file_size();
    f.time = UnixSeconds(e.last_write_time());
    files.push_back(std::move(f));
  }
  // The walk has no set order; sorting by bytes makes the list repeatable and puts a-b before a/b.
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.rel < b.rel; });
  return files;
}

bool Inside(const fs::path& child, const fs::path& parent) {
  // Absolute first: weakly_canonical keeps a relative path relative when
  // none of it exists, and a relative path never compares inside an
  // absolute one.
  auto c = fs::weakly_canonical(fs::absolute(child)), p = fs::weakly_canonical(fs::absolute(parent));
  auto [pe, ce] = std::mismatch(p.begin(), p.end(), c.begin(), c.end());
  // True once the parent's components are used up: /a/bc is not inside /a/b, as bc differs from b.
  // A parent ending in a slash has an empty last component, which may stay unmatched.
  return pe == p.end() || (std::next(pe) == p.end() && pe->empty());
}

int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace nubrix::packtool
