#include "gui/display.h"

#include <windows.h>

namespace nubrix::gui {

std::string DisplayUnavailableReason() {
  // Services and other non-interactive window stations have no desktop to
  // show windows on.
  HWINSTA station = GetProcessWindowStation();
  USEROBJECTFLAGS flags{};
  if (station && GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), nullptr) &&
      (flags.dwFlags & WSF_VISIBLE) == 0) {
    return "the window station is not interactive";
  }
  return "";
}

}  // namespace nubrix::gui
