// The files of the content pipeline live below one install folder and are
// only ever reached through its handle (platform/fs/safe_dir.h), so a planted
// link, pipe or hard link cannot take a write, read or delete elsewhere.
#pragma once

#include "base/error.h"
#include "base/sys_error.h"
#include "platform/fs/file.h"
#include "platform/fs/safe_dir.h"

namespace nubrix::pack {

using platform::File;
using platform::SafeDir;

// A failure that ends the task instead of being retried: the disk is full,
// the system refuses the access, or the folder holds something a retry
// cannot mend (a name too long, a folder where a file belongs or the
// reverse, a link where a folder belongs, a read-only file system).
inline bool IsFatalDiskError(const Error& err) {
  return IsNoSpace(err) || IsAccessDenied(err) || IsPermanentSysError(err);
}

// Payload of a file's served data that no retry can mend (a frame asking
// for a larger decoding window than allowed): it ends the task as a full
// disk does.
struct PermanentContentError {};

// Whatever ends the task instead of being retried.
inline bool IsFatalFileError(const Error& err) { return IsFatalDiskError(err) || err.Is<PermanentContentError>(); }

}  // namespace nubrix::pack
