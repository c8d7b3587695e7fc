// Entry paths come from a manifest served over the network; these checks
// keep every file the engine touches inside the install folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace nubrix::pack {

// Accepts a relative path of '/'- or '\'-separated elements. Refuses an
// empty path, a NUL, a leading separator (absolute), a ':' (drive letter
// or alternate stream), and empty, "." or ".." elements (also any element
// made only of dots and spaces, which Windows trims to one of those),
// characters from ForbiddenNameChars(), an element longer than
// kMaxElementBytes, a path longer than MaxEntryPathBytes(), and what
// PlatformNameProblem() refuses. Such a name could never be created, and a
// retry would fail the same way for ever.
Error CheckEntryPath(std::string_view path);

// The longest name one path element may have on any file system we write.
inline constexpr size_t kMaxElementBytes = 255;
// The longest entry path the platform can hold below an install folder.
size_t MaxEntryPathBytes();
// Why the platform cannot hold `element` as a name of its own ("" when it
// can): on Windows the reserved device names (CON, NUL, COM1, aux.txt...)
// and names ending in a dot or a space, which Windows trims, so that two
// entries differing only by them would be one file.
std::string_view PlatformNameProblem(std::string_view element);
// The Windows rules, on every platform (so they can be tried anywhere).
std::string_view WindowsNameProblem(std::string_view element);

// True where the file system treats names that differ only in case as the
// same file (Windows): two such entries would then collide.
bool EntryPathsIgnoreCase();
// Characters the file system cannot hold in a name (besides '/', '\', ':'
// and NUL, which are refused everywhere). A name it cannot create would
// otherwise be retried for ever.
std::string_view ForbiddenNameChars();

// `path` with every '\' turned into '/' (the stored form), and the other
// way round (the form joined to an install folder on Windows).
std::string SlashPath(std::string_view path);
std::string BackslashPath(std::string_view path);
// One spelling per path, whatever separators (and, where the file system
// ignores it, whatever case) it uses: two entries with the same key name
// the same file.
std::string EntryPathKey(std::string_view path);

// The entry path joined to `root`, after CheckEntryPath. Also refuses a
// path that passes through a symbolic link (or is one) below `root`, since
// the link could lead outside the install folder.
Result<std::filesystem::path> ResolveInstallPath(const std::filesystem::path& root, std::string_view path);

}  // namespace nubrix::pack
