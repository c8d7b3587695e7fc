#include <windows.h>

#include <csignal>
#include <mutex>

#include "app/os_signals.h"
#include "base/gofmt.h"

namespace nubrix::app {

const int kInterruptSignal = SIGINT;

namespace {

std::mutex g_mu;  // guards g_queue
ChanPtr<int> g_queue;

// Runs on a thread the system makes for the event.
BOOL WINAPI OnConsoleEvent(DWORD type) {
  int sig = 0;
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      sig = SIGINT;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      sig = SIGTERM;
      break;
    default:
      return FALSE;
  }
  std::lock_guard lk(g_mu);
  if (!g_queue) return FALSE;
  g_queue->TryPush(sig);
  return TRUE;
}

class ConsoleWatcher : public OsSignalWatcher {
 public:
  ~ConsoleWatcher() override {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    std::lock_guard lk(g_mu);
    g_queue.reset();
  }
};

}  // namespace

void BlockQuitSignals() {}

Result<std::unique_ptr<OsSignalWatcher>> WatchQuitSignals(ChanPtr<int> queue) {
  {
    std::lock_guard lk(g_mu);
    g_queue = std::move(queue);
  }
  if (!SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
    return Errorf("SetConsoleCtrlHandler: error %d", static_cast<uint32_t>(GetLastError()));
  }
  return std::unique_ptr<OsSignalWatcher>(new ConsoleWatcher());
}

}  // namespace nubrix::app
