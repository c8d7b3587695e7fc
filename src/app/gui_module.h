// The user interface start-up runs. On Linux the Qt interface is a module
// carried inside the executable, loaded only when there is a display to
// show it on, so that a headless agent never maps the toolkit; the Windows
// agent links its interface in. Without a display, or when the module cannot be used,
// the agent runs headless and the log says why.
#pragma once

#include <memory>
#include <span>

#include "app/ui.h"
#include "base/error.h"
#include "gui/base/module.h"
#include "gui/base/user_interface.h"

namespace nubrix::app {

struct UserInterfaces {
  // The tray on the main thread; never null.
  std::unique_ptr<gui::UserInterface> main;
  // The manager's windows and notifications; never null.
  std::unique_ptr<Ui> windows;
};

// Call on the main thread before other threads start.
UserInterfaces LoadUserInterfaces();

// The interface module from its bytes (the agent's own copy: nothing is
// looked up on disk, so no library planted in a folder or on a search path
// can load), checked against this build and kept loaded for the rest of the
// process. The error says why it cannot be used.
Result<const gui::ModuleTable*> OpenGuiModule(std::span<const unsigned char> image);

// The interfaces from an opened module, or headless for the reason `module`
// failed with.
UserInterfaces InterfacesFrom(const Result<const gui::ModuleTable*>& module);

}  // namespace nubrix::app
