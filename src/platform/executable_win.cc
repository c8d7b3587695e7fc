#include <windows.h>

#include "platform/executable.h"
#include "platform/registry/wide_win.h"

namespace nubrix::platform {

Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return SysCallError("GetModuleFileName", GetLastError());
    if (n < buf.size()) return Narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace nubrix::platform
