// The file operations of patching, kept together: every path they take has
// been resolved inside the install folder (ResolveInstallPath), and the
// temporary file of a patch is created afresh, never through a name that
// was already there.
#pragma once

#include <cstdint>
#include <string>

#include "pack/content_file.h"
#include "base/error.h"

namespace nubrix::pack {

// The temporary file a patch is written to before it replaces `dst`.
inline std::string PatchedPath(const std::string& dst) { return dst + ".patched"; }

// Removes whatever is at `path` (a stale temporary file, or a link planted
// under its name) without following it, then creates a new file there
// (0664) that no one else has opened.
Result<File> CreateFresh(const std::string& path);
// Replaces `dst` with `tmp` in one step: `dst` is either the old or the
// new file at any moment.
Error ReplaceFile(const std::string& tmp, const std::string& dst);
// Removes a file or a link itself (never what it points to); an absent
// file is not an error.
Error RemoveFileNoFollow(const std::string& path);
// Free bytes on the volume holding `path` (or its nearest existing parent).
Result<uint64_t> FreeSpace(const std::string& path);
// The error a full disk gives, so callers treat a refused space check the
// same way as a full disk met while writing.
Error NoSpaceError(const std::string& path);

}  // namespace nubrix::pack
