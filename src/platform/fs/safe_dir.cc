/*
 * Splits relative paths into checked elements and builds the paths shown in error texts, both
 * without touching the file system.
 */
#include "platform/fs/safe_dir.h"

#include "platform/fs/safe_dir_path.h"

namespace nubrix::platform {
namespace internal {

// On success the list is never empty, so callers may take its last element. "/a", "a//b" and "a/"
// are refused for their empty element.
Result<std::vector<std::string>> SplitRelative(std::string_view rel) {
  if (rel.empty()) return Error("empty path");
  if (rel.find('\0') != std::string_view::npos) return Error("path contains NUL");
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= rel.size(); ++i) {
    if (i == rel.size() || rel[i] == '/' || rel[i] == '\\') {
      std::string_view e = rel.substr(start, i - start);
      if (e.empty() || e == "." || e == "..") return Error("unsafe path \"" + std::string(rel) + "\"");
      out.emplace_back(e);
      start = i + 1;
    }
  }
  return out;
}

}  // namespace internal

std::string SafeDir::Describe(std::string_view rel) const {
  std::string out = path_;
  if (!out.empty() && out.back() != '/' && out.back() != '\\') out += '/';
  out += rel;
  return out;
}

}  // namespace nubrix::platform
