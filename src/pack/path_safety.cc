#include "pack/path_safety.h"

#include <system_error>
#include <vector>

#include "base/gofmt.h"

namespace nubrix::pack {

namespace {

std::vector<std::string_view> Elements(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      out.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool OnlyDotsAndSpaces(std::string_view e) { return e.find_first_not_of(". ") == std::string_view::npos; }

Error Unsafe(std::string_view path, std::string_view why) {
  return Errorf("unsafe path %q: %s", std::string(path), std::string(why));
}

}  // namespace

Error CheckEntryPath(std::string_view path) {
  if (path.empty()) return Unsafe(path, "empty");
  if (path.find('\0') != std::string_view::npos) return Unsafe(path, "contains NUL");
  if (path.front() == '/' || path.front() == '\\') return Unsafe(path, "absolute");
  if (path.find(':') != std::string_view::npos) return Unsafe(path, "drive letter or stream name");
  if (path.find_first_of(ForbiddenNameChars()) != std::string_view::npos) {
    return Unsafe(path, "character not allowed in a file name");
  }
  for (std::string_view e : Elements(path)) {
    if (e.empty()) return Unsafe(path, "empty element");
    if (OnlyDotsAndSpaces(e)) return Unsafe(path, "dot element");
  }
  return {};
}

Result<std::filesystem::path> ResolveInstallPath(const std::filesystem::path& root, std::string_view path) {
  if (Error err = CheckEntryPath(path)) return err;
  std::filesystem::path p = root;
  for (std::string_view e : Elements(path)) {
    p /= std::filesystem::path(std::string(e));
    std::error_code ec;
    auto st = std::filesystem::symlink_status(p, ec);
    if (ec) {
      if (st.type() == std::filesystem::file_type::not_found) break;  // nothing further exists
      return Errorf("stat %s: %s", p.string(), ec.message());
    }
    if (st.type() == std::filesystem::file_type::not_found) break;
    if (std::filesystem::is_symlink(st)) return Unsafe(path, "passes through a symbolic link");
  }
  std::filesystem::path out = root;
  for (std::string_view e : Elements(path)) out /= std::filesystem::path(std::string(e));
  return out;
}

}  // namespace nubrix::pack
