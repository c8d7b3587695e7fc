// The file operations of patching. Everything below the install folder
// goes through its folder handle (platform::SafeDir): no link is followed,
// nothing outside the folder is touched, and a link or pipe planted where a
// game file or a temporary file belongs is never opened.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "pack/content/content_verify.h"
#include "platform/fs/safe_dir.h"
#include "base/error.h"

namespace nubrix::pack {

// The temporary file a patch is written to before it replaces `rel`.
inline std::string PatchedPath(std::string_view rel) { return std::string(rel) + ".patched"; }

// The folder below the install folder where files recovered during a patch
// are put together before they replace their destinations; its name ends
// like a patch's temporary file.
inline constexpr char kRecoverStaging[] = ".nbrx-recover.patched";

// Size and SHA-256 of the file `rel` below `root`; fails for anything but
// a regular file (a missing file fails with the system's not-found code),
// and with a CancelError when `st` stops while it is read.
Result<FileFingerPrint> FingerPrintIn(const platform::SafeDir& root, std::string_view rel,
                                      std::stop_token st = {});

// Free bytes on the volume holding `path` (or its nearest existing parent).
Result<uint64_t> FreeSpace(const std::string& path);
// The error a full disk gives, so that a refused space check is treated
// like a full disk met while writing.
Error NoSpaceError(const std::string& path);

}  // namespace nubrix::pack
