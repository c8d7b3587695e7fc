#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/sys_error.h"

namespace nubrix {

// The standard library reports errno values under either category here.
bool IsSystemCode(const std::error_code& ec) {
  return ec.category() == std::system_category() || ec.category() == std::generic_category();
}

bool SysError::IsNoSpace() const { return code == ENOSPC || code == EDQUOT; }

bool SysError::IsAccessDenied() const { return code == EACCES || code == EPERM; }

bool SysError::IsNotFound() const { return code == ENOENT; }

bool SysError::IsReadOnlyVolume() const { return code == EROFS; }

bool SysError::IsPermanent() const {
  switch (code) {
    case ENAMETOOLONG:
    case EISDIR:
    case ENOTDIR:
    case ELOOP:
    case EEXIST:
    case EROFS:
      return true;
    default:
      return false;
  }
}

std::string SysError::Text() const {
  // Lower-case like the rest of our error texts ("no such file or directory").
  std::string reason = std::strerror(code);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

}  // namespace nubrix
