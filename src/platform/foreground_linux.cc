#include "platform/foreground.h"

namespace nubrix::platform {

// X11 and Wayland desktops give no unprivileged way to hand the focus back
// to another program's window; the window manager restores focus itself
// when the game's window closes.
WindowHandle GetForegroundWindowHandle() { return 0; }

Error RestoreForegroundWindow(WindowHandle) { return {}; }

}  // namespace nubrix::platform
