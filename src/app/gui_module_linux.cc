#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "app/gui_module.h"
#include "base/build_info.h"
#include "base/gofmt.h"
#include "base/sys_error.h"

// The module image inside the agent executable (cmake/EmbedModule.cmake). Other
// programs built on this library carry none: weak, the addresses are null.
extern "C" {
extern const unsigned char nubrix_gui_module_image_begin[] __attribute__((weak));
extern const unsigned char nubrix_gui_module_image_end[] __attribute__((weak));
}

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

std::span<const unsigned char> OwnImage() {
  if (!nubrix_gui_module_image_begin || !nubrix_gui_module_image_end) return {};
  return {nubrix_gui_module_image_begin, nubrix_gui_module_image_end};
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The image in a sealed memory file: the loader maps it like any library,
// and nothing can rewrite it between the check and the load.
Result<int> SealedMemoryFile(std::span<const unsigned char> image) {
  int fd = ::memfd_create("nubrix-gui", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return MakeSysError("memfd_create", "nubrix-gui", errno);
  Fd owner(fd);
  size_t done = 0;
  while (done < image.size()) {
    ssize_t n = ::write(fd, image.data() + done, image.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return MakeSysError("write", "nubrix-gui", n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    return MakeSysError("seal", "nubrix-gui", errno);
  }
  return owner.release();
}

}  // namespace

Result<const gui::ModuleTable*> OpenGuiModule(std::span<const unsigned char> image) {
  if (image.empty()) return Error("interface module not built in");
  auto [fd, err] = SealedMemoryFile(image);
  if (err) return err.Wrap("interface module not loaded");
  Fd owner(fd);
  // The module is never closed: the interface's objects and the toolkit's
  // state live as long as the process, and unloading a toolkit that has
  // started is not safe. Its descriptor stays open as long: the loader
  // knows a library by its path, and a later memory file given the same
  // number would otherwise pass for this one.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return Errorf("interface module not loaded: %s", ::dlerror());
  owner.release();
  auto* entry = reinterpret_cast<const gui::ModuleTable* (*)()>(::dlsym(handle, gui::kModuleEntryName));
  if (!entry) return Errorf("interface module has no entry %s", gui::kModuleEntryName);
  const gui::ModuleTable* table = entry();
  if (!table || table->version != gui::kModuleVersion || table->size != sizeof(gui::ModuleTable) ||
      !table->agent_version || build_info::kVersion != table->agent_version) {
    return Error("interface module is from another build");
  }
  return table;
}

UserInterfaces LoadUserInterfaces() {
  if (!DisplayNamed()) return InterfacesFrom(Error("DISPLAY is not set"));
  return InterfacesFrom(OpenGuiModule(OwnImage()));
}

}  // namespace nubrix::app
