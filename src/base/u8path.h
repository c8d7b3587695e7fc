// Paths are UTF-8 text everywhere in the agent; std::filesystem would read a
// narrow string in the Windows code page instead (and throw on a name it
// cannot write back), so every conversion between the two goes through here.
// On Linux these are byte for byte the identity.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nubrix::tools {

inline std::filesystem::path U8Path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string PathString(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// With '/' between the elements on every system: the form entry paths take.
inline std::string GenericPathString(const std::filesystem::path& p) {
  std::u8string s = p.generic_u8string();
  return std::string(s.begin(), s.end());
}

// `name` below the folder `dir`, with the system's separator.
inline std::string JoinPath(std::string_view dir, std::string_view name) {
  return PathString(U8Path(dir) / U8Path(name));
}

// The folder part of `path` (empty for a bare name).
inline std::string ParentPath(std::string_view path) { return PathString(U8Path(path).parent_path()); }

}  // namespace nubrix::tools
