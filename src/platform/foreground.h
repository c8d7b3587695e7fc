// The window the user was working in, brought back after a game ends.
#pragma once

#include "base/error.h"
#include "platform/shell.h"

namespace nubrix::platform {

// The foreground window now; 0 when there is none or the desktop does not
// tell (Linux: no portable way, so nothing is restored there).
WindowHandle GetForegroundWindowHandle();

// Shows `window` with SW_RESTORE, then makes it the foreground window.
// Nothing to do for 0.
Error RestoreForegroundWindow(WindowHandle window);

}  // namespace nubrix::platform
