// Paths are UTF-8 text everywhere in the agent; std::filesystem would read a
// narrow string in the Windows code page instead, so conversions go through
// here.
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

}  // namespace nubrix::tools
