#include "platform/screen_saver.h"

#include <windows.h>

namespace nubrix::platform {

bool ScreenSaverRunning() {
  BOOL running = FALSE;
  if (!SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0)) return false;
  return running != FALSE;
}

}  // namespace nubrix::platform
