// Reads and writes of the small JSON files in a game folder. The folder's
// content may be planted: a file read here must be a regular file of sane
// size (a pipe would block the reader for ever), and a write never follows
// a symbolic link out of the folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace nubrix::game {

// The largest descriptor or setting file the agent reads.
inline constexpr size_t kMaxGameFileSize = 4u << 20;

// The whole file; an error for a missing file, a non-regular one, or one
// larger than `limit`.
Result<std::string> ReadGameFile(const std::string& path, size_t limit = kMaxGameFileSize);
// Creates or truncates `path` (0664) with `text`; refuses a path that is a
// symbolic link.
Error WriteGameFile(const std::string& path, const std::string& text);

}  // namespace nubrix::game

namespace nubrix::game {

// Refuses a name that is not one plain folder name inside its parent
// (empty, ".", "..", separators, a drive letter, NUL).
Error CheckFolderName(std::string_view name);
// Refuses a program path that would leave the game folder (absolute, a
// drive letter, "..", empty elements).
Error CheckProgramPath(std::string_view path);

// Copies the regular files under `src` over `location`, keeping their
// relative layout and creating missing folders. With `overwrite` false,
// files that exist in `location` are left alone. Links and special files
// of the source are skipped; a destination that would pass through a
// symbolic link inside `location` is refused, so a planted link can never
// carry a write outside the game folder. A missing `src` copies nothing.
Error CopyTreeOver(const std::string& src, const std::string& location, bool overwrite);

}  // namespace nubrix::game
