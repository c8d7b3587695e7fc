#include "app/gui_module.h"

namespace nubrix::app {

// A build without the interface toolkit is always headless.
Result<const gui::ModuleTable*> OpenGuiModule(std::span<const unsigned char>) { return Error("built without Qt"); }

UserInterfaces LoadUserInterfaces() { return InterfacesFrom(Error("built without Qt")); }

}  // namespace nubrix::app
