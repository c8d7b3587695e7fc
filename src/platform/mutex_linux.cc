// The instance mutex as an flock on a file in the user's private runtime
// folder. flock belongs to the open file, so the kernel drops it the moment
// the holder dies, however it dies.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/mutex.h"
#include "platform/posix_util_linux.h"

namespace nubrix::platform {

struct Mutex::Impl {
  int fd = -1;
};

Mutex::Mutex() = default;
Mutex::Mutex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Mutex::Mutex(Mutex&&) noexcept = default;
Mutex& Mutex::operator=(Mutex&&) noexcept = default;
Mutex::~Mutex() { Close(); }

Result<std::unique_ptr<Mutex>> NewMutex(const std::string& name) {
  auto [dir, err] = UserRuntimeDir();
  if (err) return err;
  std::string file = name;
  for (char& c : file) {
    if (c == '/' || c == '\\') c = '_';
  }
  std::string path = dir + "/" + file + ".lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return ErrnoError("open " + path, errno);
  auto impl = std::make_unique<Mutex::Impl>();
  impl->fd = fd;
  return std::make_unique<Mutex>(std::move(impl));
}

Error Mutex::wait(std::chrono::nanoseconds timeout) {
  if (!impl_ || impl_->fd < 0) return Error("unknown");
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
  auto deadline = std::chrono::steady_clock::now() + ms;
  // flock has no timed form; a short poll keeps the wait bounded without a
  // helper thread or signals.
  for (;;) {
    if (::flock(impl_->fd, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return ErrnoError("flock", errno);
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Error("timeout");
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(10), deadline - now));
  }
}

void Mutex::Close() {
  if (!impl_) return;
  if (owned_) {
    ::flock(impl_->fd, LOCK_UN);
    owned_ = false;
  }
  if (impl_->fd >= 0) ::close(impl_->fd);
  impl_.reset();
}

}  // namespace nubrix::platform
