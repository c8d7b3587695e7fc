#include <cerrno>

#include "pack/patch/patch_fs.h"
#include "base/sys_error.h"

namespace nubrix::pack {

Error NoSpaceError(const std::string& path) { return MakeSysError("write", path, ENOSPC); }

}  // namespace nubrix::pack
