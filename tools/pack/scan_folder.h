// The files of a game folder as the publisher tool packs them: regular
// files only (links and special files are reported and skipped), sorted by
// their '/'-separated relative path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"

namespace nubrix::packtool {

struct SourceFile {
  std::string rel;  // '/'-separated, relative to the folder
  std::filesystem::path path;
  uint64_t size = 0;
  int64_t time = 0;
};

Result<std::vector<SourceFile>> ScanFolder(const std::filesystem::path& root, std::ostream& err);

// True when `child` is `parent` or lies inside it, whether or not either
// exists yet.
bool Inside(const std::filesystem::path& child, const std::filesystem::path& parent);

// Current time, Unix seconds.
int64_t NowUnix();

}  // namespace nubrix::packtool
