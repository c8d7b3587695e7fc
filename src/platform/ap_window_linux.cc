// The message window on Linux: every instance binds a datagram socket in a
// private folder named after the registered message, and posting sends the
// code to every socket there, which is what a broadcast to all top-level
// windows does on Windows. Sockets whose owner is gone are removed on the way.
#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <atomic>
#include <thread>

#include "log/log.h"
#include "platform/ap_window.h"
#include "platform/posix_util_linux.h"
#include "base/gofmt.h"

namespace nubrix::platform {
namespace {

// A datagram: magic, code (wParam) and value (lParam), little-endian.
constexpr char kMagic[4] = {'N', 'B', 'X', '1'};
constexpr size_t kDatagramSize = 16;

void PutLe(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t GetLe(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

bool MakeAddr(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return true;
}

// Removes the socket files in `dir` that no process is bound to any more
// (their instance was killed), but not `own`. A datagram socket's connect
// is refused at once when nobody is bound to the file, and otherwise
// leaves the live instance undisturbed.
void RemoveStaleSockets(const std::string& dir, const std::string& own) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name == own || e->d_type != DT_SOCK) continue;
    const std::string path = dir + "/" + name;
    sockaddr_un addr{};
    if (!MakeAddr(path, addr)) continue;
    const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) break;
    if (::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == ECONNREFUSED) {
      ::unlink(path.c_str());
    }
    ::close(probe);
  }
  ::closedir(d);
}

}  // namespace

struct ApWindow::Impl {
  std::string dir;
  std::string own_name;
  int sock = -1;
  int stop_fd = -1;
  std::jthread reader;
};

ApWindow::ApWindow() = default;
ApWindow::~ApWindow() { Close(); }

Error ApWindow::Init() {
  if (impl_) return {};
  auto [token, terr] = NewSharedToken();
  if (terr) return terr;
  shared_token_ = token;

  auto [base, derr] = UserRuntimeDir();
  if (derr) return derr;
  auto impl = std::make_unique<Impl>();
  impl->dir = base + "/" + kApMessageName;
  if (Error err = EnsurePrivateDir(impl->dir)) return err;

  static std::atomic<int> counter{0};
  impl->own_name = Sprintf("%d-%d.sock", ::getpid(), counter.fetch_add(1));
  std::string path = impl->dir + "/" + impl->own_name;
  sockaddr_un addr{};
  if (!MakeAddr(path, addr)) return Error("socket path too long: " + path);
  impl->sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (impl->sock < 0) return ErrnoError("socket", errno);
  ::unlink(path.c_str());  // left by a dead process that had our pid
  if (::bind(impl->sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    ::close(impl->sock);
    return ErrnoError("bind " + path, e);
  }
  // Killed instances leave their files; without this they pile up until
  // some instance posts.
  RemoveStaleSockets(impl->dir, impl->own_name);
  impl->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (impl->stop_fd < 0) {
    int e = errno;
    ::close(impl->sock);
    ::unlink(path.c_str());
    return ErrnoError("eventfd", e);
  }

  int sock = impl->sock;
  int stop_fd = impl->stop_fd;
  impl->reader = std::jthread([this, sock, stop_fd] {
    uint8_t buf[64];
    for (;;) {
      pollfd fds[2] = {{sock, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (fds[1].revents & POLLIN)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      ssize_t got = ::recv(sock, buf, sizeof buf, MSG_DONTWAIT);
      if (got != static_cast<ssize_t>(kDatagramSize) || std::memcmp(buf, kMagic, 4) != 0) continue;
      HandleMessage(GetLe(buf + 4, 4), static_cast<int64_t>(GetLe(buf + 8, 8)));
    }
  });
  impl_ = std::move(impl);
  return {};
}

void ApWindow::Close() {
  if (!impl_) return;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(impl_->stop_fd, &one, sizeof one);
  if (impl_->reader.joinable()) impl_->reader.join();
  ::close(impl_->sock);
  ::close(impl_->stop_fd);
  ::unlink((impl_->dir + "/" + impl_->own_name).c_str());
  impl_.reset();
  shared_token_.Close();
}

void ApWindow::Post(uint32_t code, int64_t value) {
  if (!impl_) return;
  uint8_t msg[kDatagramSize];
  std::memcpy(msg, kMagic, 4);
  PutLe(msg + 4, code, 4);
  PutLe(msg + 8, static_cast<uint64_t>(value), 8);

  DIR* d = ::opendir(impl_->dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || name == impl_->own_name) continue;
    std::string path = impl_->dir + "/" + name;
    sockaddr_un addr{};
    if (!MakeAddr(path, addr)) continue;
    ssize_t n = ::sendto(impl_->sock, msg, sizeof msg, MSG_DONTWAIT | MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Nobody is bound to a socket file whose process ended.
    if (n < 0 && (errno == ECONNREFUSED || errno == ENOTSOCK)) ::unlink(path.c_str());
  }
  ::closedir(d);
}

}  // namespace nubrix::platform
