// File and folder helpers shared by game preparation, shortcuts, patching and
// the self-updater. New files get permission bits 0664, folders 0775 (both
// reduced by the umask).
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace nubrix::tools {

// The path names an existing directory (symbolic links followed). Any
// failure to examine the path answers false.
bool ExistsDir(const std::string& path);
// The path names an existing entry that is not a directory.
bool ExistsFile(const std::string& path);

// Creates the directory and its missing parents when the path does not
// exist; does nothing (and reports nothing) in every other case.
Error CreateDir(const std::string& path);

// Makes sure the path is a directory, creating only its last level:
// "empty path" for "", "not is dir" for an existing non-directory, the
// system's error when the parent is missing or the path cannot be examined.
Error CheckOrCreateDir(const std::string& path);

// Copies the tree under `src` into `dst` (created as needed), in lexical
// order, regular files only (links, devices, pipes and sockets are skipped).
// Unreadable parts of the source are skipped; the first failure to create a
// folder or copy a file stops the copy and is returned.
Error CopyDir(const std::string& src, const std::string& dst);
// The same, but files that already exist in `dst` are left alone.
Error CopyDirNoOver(const std::string& src, const std::string& dst);

// Copies one file, creating or truncating the destination; returns the
// number of bytes copied.
Result<int64_t> CopyFile(const std::string& src, const std::string& dst);

}  // namespace nubrix::tools
