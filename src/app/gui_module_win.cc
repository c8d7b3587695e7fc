#include "app/gui_module.h"

namespace nubrix::app {

// The Windows agent links its interface in: there is nothing to load.
Result<const gui::ModuleTable*> OpenGuiModule(const std::filesystem::path&) { return nubrix_gui_module(); }

UserInterfaces LoadUserInterfaces() { return InterfacesFrom(nubrix_gui_module()); }

}  // namespace nubrix::app
