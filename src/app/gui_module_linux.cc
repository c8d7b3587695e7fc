#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "app/gui_module.h"
#include "base/build_info.h"
#include "base/gofmt.h"
#include "platform/executable.h"

namespace nubrix::app {
namespace {

// Whether the environment names a display at all; whether it can be
// reached is the module's own check (the toolkit's display library is
// mapped only then).
bool DisplayNamed() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

}  // namespace

Result<const gui::ModuleTable*> OpenGuiModule(const std::filesystem::path& dir) {
  const std::filesystem::path file = dir / gui::kModuleFileName;
  // Code that anyone may rewrite is not run.
  struct stat st{};
  if (::stat(file.c_str(), &st) == 0 && (st.st_mode & S_IWOTH)) {
    return Errorf("interface module %s is writable by everyone", file.string());
  }
  // An absolute path: dlopen searches no folder for it. The module is never
  // closed: the interface's objects and the toolkit's state live as long as
  // the process, and unloading a toolkit that has started is not safe.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return Errorf("interface module not loaded: %s", ::dlerror());
  auto* entry = reinterpret_cast<const gui::ModuleTable* (*)()>(::dlsym(handle, gui::kModuleEntryName));
  if (!entry) return Errorf("interface module %s has no entry %s", file.string(), gui::kModuleEntryName);
  const gui::ModuleTable* table = entry();
  if (!table || table->version != gui::kModuleVersion || table->size != sizeof(gui::ModuleTable) ||
      !table->agent_version || build_info::kVersion != table->agent_version) {
    return Errorf("interface module %s is from another build", file.string());
  }
  return table;
}

UserInterfaces LoadUserInterfaces() {
  if (!DisplayNamed()) return InterfacesFrom(Error("DISPLAY is not set"));
  Result<std::string> self = platform::ExecutablePath();
  if (self.err) return InterfacesFrom(self.err.Wrap("interface module not found"));
  return InterfacesFrom(OpenGuiModule(std::filesystem::path(self.value).parent_path()));
}

}  // namespace nubrix::app
