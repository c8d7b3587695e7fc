// Paths are UTF-8 text everywhere in the agent; std::filesystem would read a
// narrow string in the Windows code page instead (and throw on a name it
// cannot write back), so every conversion between the two goes through here.
// On Linux these are byte for byte the identity. On Windows text that is not
// UTF-8 (a hostile manifest) and names that are not UTF-16 (a file planted
// with a lone surrogate) are read with U+FFFD in place of what is broken, as
// the system's own conversion does, instead of throwing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nubrix::tools {

std::filesystem::path U8Path(std::string_view utf8);

std::string PathString(const std::filesystem::path& p);

// With '/' between the elements on every system: the form entry paths take.
std::string GenericPathString(const std::filesystem::path& p);

// `name` below the folder `dir`, with the system's separator.
inline std::string JoinPath(std::string_view dir, std::string_view name) {
  return PathString(U8Path(dir) / U8Path(name));
}

// The folder part of `path` (empty for a bare name).
inline std::string ParentPath(std::string_view path) { return PathString(U8Path(path).parent_path()); }

}  // namespace nubrix::tools
