#include <windows.h>

#include "platform/foreground.h"

namespace nubrix::platform {

WindowHandle GetForegroundWindowHandle() { return reinterpret_cast<WindowHandle>(::GetForegroundWindow()); }

Error RestoreForegroundWindow(WindowHandle window) {
  if (window == 0) return {};
  HWND hwnd = reinterpret_cast<HWND>(window);
  ::ShowWindow(hwnd, SW_RESTORE);  // the previous visibility, not an error
  if (!::SetForegroundWindow(hwnd)) return Error("SetForegroundWindow refused");
  return {};
}

}  // namespace nubrix::platform
