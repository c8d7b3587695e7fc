// Entry paths come from a manifest served over the network; these checks
// keep every file the engine touches inside the install folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace nubrix::pack {

// Accepts a relative path of '/'- or '\'-separated elements. Refuses an
// empty path, a NUL, a leading separator (absolute), a ':' (drive letter
// or alternate stream), and empty, "." or ".." elements (also any element
// made only of dots and spaces, which Windows trims to one of those), and
// characters from ForbiddenNameChars().
Error CheckEntryPath(std::string_view path);

// True where the file system treats names that differ only in case as the
// same file (Windows): two such entries would then collide.
bool EntryPathsIgnoreCase();
// Characters the file system cannot hold in a name (besides '/', '\', ':'
// and NUL, which are refused everywhere). A name it cannot create would
// otherwise be retried for ever.
std::string_view ForbiddenNameChars();

// The entry path joined to `root`, after CheckEntryPath. Also refuses a
// path that passes through a symbolic link (or is one) below `root`, since
// the link could lead outside the install folder.
Result<std::filesystem::path> ResolveInstallPath(const std::filesystem::path& root, std::string_view path);

}  // namespace nubrix::pack
