/*
 * Asks Win32 for the program's path and the user's locale name, both UTF-16, and hands them on as
 * UTF-8 through one helper.
 */
#include <windows.h>

#include <string>

#include "settings/settings.h"
#include "settings/system.h"

namespace nubrix::settings {
namespace {

// The first call only measures. `len` is explicit, so no terminating NUL is counted or written.
std::string Narrow(const wchar_t* w, int len) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, len, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Error("GetModuleFileName failed");
    // A path that was cut off gives n equal to the buffer size, so only a smaller n is whole.
    if (n < buf.size()) return Narrow(buf.data(), static_cast<int>(n));
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> UserDefaultLocaleName() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH];
  int n = GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
  // n counts the terminating NUL: "ru-RU" gives 6, and 5 are converted.
  if (n <= 1) return Error("GetUserDefaultLocaleName failed");
  return Narrow(name, n - 1);
}

std::string GamesFolderRoot(const std::string& exe_path) { return PathRoot(exe_path); }

}  // namespace nubrix::settings
