/*
 * Turns a stop request into an event, so one wait covers both.
 */
#include "platform/process_wait_win.h"

namespace nubrix::platform {

DWORD WaitForProcessOrStop(HANDLE process, std::stop_token stop) {
  if (!stop.stop_possible()) return WaitForSingleObject(process, INFINITE);
  HANDLE stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stopped) return WAIT_FAILED;
  DWORD r;
  {
    // Leaving this block waits out a running callback, so the event outlives SetEvent.
    std::stop_callback on_stop(stop, [stopped] { SetEvent(stopped); });
    // If both are signalled, the process, listed first, wins.
    HANDLE both[2] = {process, stopped};
    r = WaitForMultipleObjects(2, both, FALSE, INFINITE);
  }
  const DWORD e = GetLastError();
  CloseHandle(stopped);
  SetLastError(e);
  return r;
}

}  // namespace nubrix::platform
