// The operating system's interrupt and kill requests (SIGINT and SIGTERM on
// Linux) as values on a queue, so that they and the manager loop's quit
// request travel the same way into the signal task.
#pragma once

#include <memory>
#include <string>

#include "base/chan.h"
#include "base/error.h"

namespace nubrix::app {

// The value the manager loop offers when a quit is requested; the same as the
// operating system's interrupt.
extern const int kInterruptSignal;

// Keeps the quit signals from being delivered asynchronously to any thread;
// call in main before any thread exists so every later thread inherits it.
void BlockQuitSignals();

// While alive, offers each quit signal the process receives on `queue`
// (dropped when the queue is full, which only means a quit is already on its
// way).
class OsSignalWatcher {
 public:
  virtual ~OsSignalWatcher() = default;
};
Result<std::unique_ptr<OsSignalWatcher>> WatchQuitSignals(ChanPtr<int> queue);

}  // namespace nubrix::app
