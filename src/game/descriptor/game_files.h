// Reads, writes, removals and copies of the files in a game folder. The
// folder's content may be planted, so everything below it goes through a
// handle of the folder without following links: a file read here must be a
// regular file (a pipe would block the reader for ever), a link where a
// file is written is replaced rather than followed, and a link where a
// folder is expected fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace nubrix::game {

// The largest descriptor or setting file the agent reads.
inline constexpr size_t kMaxGameFileSize = 4u << 20;

// The whole file `rel` below `root`; an error for a missing file, one that
// is not a regular file, or one larger than `limit`.
Result<std::string> ReadGameFile(const std::string& root, std::string_view rel, size_t limit = kMaxGameFileSize);
// The same for a path whose last element is the file, in a folder that is
// not itself a link.
Result<std::string> ReadGameFile(const std::string& path, size_t limit = kMaxGameFileSize);
// Creates or replaces `rel` below `root` (0664) with `text`, whole: it is
// written under the name `rel` + ".nbrx-new" and renamed into place. With
// `make_dirs` false, the folders of `rel` must exist.
Error WriteGameFile(const std::string& root, std::string_view rel, const std::string& text, bool make_dirs);
Error WriteGameFile(const std::string& path, const std::string& text);
// Removes the file (or link) `rel` below `root`.
Error RemoveGameFile(const std::string& root, std::string_view rel);

// Refuses a name that is not one plain folder name inside its parent
// (empty, ".", "..", separators, a drive letter, NUL).
Error CheckFolderName(std::string_view name);
// Refuses a program path that would leave the game folder (absolute, a
// drive letter, "..", empty elements).
Error CheckProgramPath(std::string_view path);

// Copies the regular files under `root`/`src_rel` over `root`, keeping
// their relative layout and creating missing folders. With `overwrite`
// false, entries that exist in `root` are left alone. Links and special
// files of the source are skipped. A missing source copies nothing.
Error CopyTreeOver(const std::string& root, const std::string& src_rel, bool overwrite);

}  // namespace nubrix::game
