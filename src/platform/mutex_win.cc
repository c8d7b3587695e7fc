// The instance mutex as a named Win32 mutex. A mutex whose holder ended
// without releasing it is handed to the next waiter as abandoned, which
// counts as acquired.
#include <windows.h>

#include "platform/mutex.h"
#include "platform/registry/wide_win.h"

namespace nubrix::platform {

struct Mutex::Impl {
  HANDLE handle = nullptr;
};

Mutex::Mutex() = default;
Mutex::Mutex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Mutex::Mutex(Mutex&&) noexcept = default;
Mutex& Mutex::operator=(Mutex&&) noexcept = default;
Mutex::~Mutex() { Close(); }

Result<std::unique_ptr<Mutex>> NewMutex(const std::string& name) {
  std::wstring wname = Wide(name);
  HANDLE h = CreateMutexW(nullptr, FALSE, wname.c_str());
  // ERROR_ALREADY_EXISTS comes with a valid handle and is no error.
  if (h == nullptr) return SysCallError("CreateMutex", GetLastError());
  auto impl = std::make_unique<Mutex::Impl>();
  impl->handle = h;
  return std::make_unique<Mutex>(std::move(impl));
}

Error Mutex::wait(std::chrono::nanoseconds timeout) {
  if (!impl_ || !impl_->handle) return Error("unknown");
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  DWORD r = WaitForSingleObject(impl_->handle, static_cast<DWORD>(ms));
  switch (r) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      return {};
    case WAIT_TIMEOUT:
      return Error("timeout");
    case WAIT_FAILED:
      return SysCallError("WaitForSingleObject", GetLastError());
    default:
      return Error("unknown");
  }
}

void Mutex::Close() {
  if (!impl_) return;
  if (owned_) {
    ReleaseMutex(impl_->handle);
    owned_ = false;
  }
  if (impl_->handle) CloseHandle(impl_->handle);
  impl_.reset();
}

}  // namespace nubrix::platform
