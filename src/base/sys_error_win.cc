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

namespace {

// The system's text for `code` in `language` (0: the user's, as the system
// picks it), UTF-8 without the closing line break; empty when it has none.
std::string SystemText(DWORD code, DWORD language) {
  wchar_t* buf = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, language, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf) {
    const int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (len > 0) {
      text.resize(static_cast<size_t>(len));
      WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), text.data(), len, nullptr, nullptr);
    }
  }
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

// In the player's language, as the rest of what they read; in English when
// the system has no text in it (a language pack without messages).
std::string SysError::Text() const {
  std::string text = SystemText(static_cast<DWORD>(code), 0);
  if (text.empty()) text = SystemText(static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

}  // namespace nubrix
