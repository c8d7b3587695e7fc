#include <windows.h>

#include <string>

#include "base/sys_error.h"

namespace nubrix {

// The C runtime's errno values arrive as generic codes; only the system's
// own are GetLastError() values.
bool IsSystemCode(const std::error_code& ec) { return ec.category() == std::system_category(); }

bool SysError::IsNoSpace() const { return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL; }

bool SysError::IsAccessDenied() const { return code == ERROR_ACCESS_DENIED; }

bool SysError::IsNotFound() const { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

bool SysError::IsReadOnlyVolume() const { return code == ERROR_WRITE_PROTECT; }

bool SysError::IsPermanent() const {
  switch (code) {
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_NAME:
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
    case ERROR_CANT_RESOLVE_FILENAME:  // a reparse point we refused to follow
    case ERROR_WRITE_PROTECT:
      return true;
    default:
      return false;
  }
}

std::string SysError::Text() const {
  char* buf = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                           reinterpret_cast<char*>(&buf), 0, nullptr);
  std::string text = n ? std::string(buf, n) : "error " + std::to_string(code);
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace nubrix
