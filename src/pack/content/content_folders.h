// The folder handle a run of files shares. Files of one folder come one
// after another in a manifest, so a thread that keeps the handle of the
// folder it last used reaches each of them with one call on its name,
// instead of walking the path from the install folder for every file.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pack/content/content_file.h"

namespace nubrix::pack {

// `rel` split at its last separator: the folder part ("" at the top) and
// the name.
struct SplitPath {
  std::string_view folder;
  std::string_view name;
};
inline SplitPath SplitLast(std::string_view rel) {
  size_t slash = rel.find_last_of("/\\");
  if (slash == std::string_view::npos) return {std::string_view(), rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

// One thread's handle of the folder it used last. Handles are shared, so a
// job that goes on to another thread keeps the folder it was prepared in.
class FolderCache {
 public:
  explicit FolderCache(const SafeDir& root) : root_(root) {}

  // The folder `folder` below the root, created (0775) when missing; the
  // root itself for "". A failure is not kept: the next call tries again.
  Result<std::shared_ptr<const SafeDir>> Get(std::string_view folder) {
    if (folder.empty()) return std::shared_ptr<const SafeDir>(std::shared_ptr<const SafeDir>(), &root_);
    if (dir_ && folder == folder_) return dir_;
    dir_.reset();
    auto [d, err] = root_.MakeDirs(folder);
    if (err) return err;
    dir_ = std::make_shared<const SafeDir>(std::move(d));
    folder_ = std::string(folder);
    return dir_;
  }

 private:
  const SafeDir& root_;
  std::string folder_;
  std::shared_ptr<const SafeDir> dir_;
};

}  // namespace nubrix::pack
