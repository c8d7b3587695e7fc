// The agent's user interface as start-up sees it: made on the main thread
// before anything else, run there last, quit from any thread. Without a
// display it is headless: no tray and no windows, and the agent goes on
// unchanged.
#pragma once

#include <memory>
#include <stop_token>

#include "event/bus.h"

namespace nubrix::gui {

class UserInterface {
 public:
  virtual ~UserInterface() = default;
  // The tray with the client `tray`, and every window, on the calling
  // (main) thread until Quit. Headless it only waits for Quit, saying once
  // in the log that there is no interface.
  virtual void Run(std::stop_token ctx, event::Client tray) = 0;
  // Ends Run (closing every window first); safe from any thread, also before
  // Run.
  virtual void Quit() = 0;
  virtual bool headless() const = 0;
};

// Call on the main thread before other threads start.
std::unique_ptr<UserInterface> NewUserInterface();

}  // namespace nubrix::gui
