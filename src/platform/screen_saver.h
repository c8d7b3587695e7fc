// Whether the desktop reports a running screen saver, so that periodic work
// that would show something to the user can wait for the user's return.
#pragma once

namespace nubrix::platform {

// True only when the system says a screen saver runs; false when it says
// not, and when it cannot tell (no desktop session, no such service).
bool ScreenSaverRunning();

}  // namespace nubrix::platform
