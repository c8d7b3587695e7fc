#include "gui/display.h"

#include <cstdlib>

#include <xcb/xcb.h>

namespace nubrix::gui {

std::string DisplayUnavailableReason() {
  // A platform named outright (offscreen for tests, a Wayland or X plugin)
  // is taken as given.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform) return "";
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return "DISPLAY is not set";
  // The toolkit ends the process when it cannot reach the X server, so try
  // the connection first.
  xcb_connection_t* c = xcb_connect(display, nullptr);
  const bool failed = xcb_connection_has_error(c) != 0;
  xcb_disconnect(c);
  if (failed) return std::string("cannot connect to display ") + display;
  return "";
}

}  // namespace nubrix::gui
