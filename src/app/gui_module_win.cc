#include "app/gui_module.h"

namespace nubrix::app {

// The Windows agent links its interface in: there is nothing to load.
Result<const gui::ModuleTable*> OpenGuiModule(std::span<const unsigned char>) { return nubrix_gui_module(); }

UserInterfaces LoadUserInterfaces() { return InterfacesFrom(nubrix_gui_module()); }

}  // namespace nubrix::app
