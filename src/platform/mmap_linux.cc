// Named anonymous regions are small files in the user's private runtime
// folder (the scope of a Windows session namespace), opened without
// following links, owner-only and checked for their owner: another user can
// neither read one nor plant one under a predictable name.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/mmap.h"
#include "platform/posix_util_linux.h"
#include "base/gofmt.h"

namespace nubrix::platform {
namespace {

struct AddrInfo {
  size_t length;
  bool writable;
};

std::mutex g_views_mu;  // guards Views()
std::map<uint8_t*, AddrInfo>& Views() {
  static std::map<uint8_t*, AddrInfo> views;
  return views;
}

int MmapProt(int prot) {
  int p = PROT_READ;
  if (prot & (kMapReadWrite | kMapCopy)) p |= PROT_WRITE;
  if (prot & kMapExec) p |= PROT_EXEC;
  return p;
}

}  // namespace

Result<MMap> MapRegion(NativeFile file, int64_t length, int prot, int flags, int64_t offset,
                       const std::string& name) {
  const int64_t page = ::sysconf(_SC_PAGESIZE);
  if (offset % page != 0) return Error("offset parameter must be a multiple of the system's page size");

  int fd = -1;
  bool close_fd = false;
  if (flags & kMapAnon) {
    if (length <= 0) return Error("anonymous mapping requires non-zero length");
    if (!name.empty()) {
      if (name.find('/') != std::string::npos || name == "." || name == "..") {
        return Error("invalid mapping name: " + name);
      }
      auto [dir, derr] = UserRuntimeDir();
      if (derr) return derr;
      auto [dir_fd, oerr] = OpenDir(dir);
      if (oerr) return oerr;
      auto [opened, ferr] = OpenPrivateFileAt(dir_fd, name, true);
      ::close(dir_fd);
      if (ferr) return ferr;
      fd = opened;
      close_fd = true;
      struct stat st{};
      if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return ErrnoError("fstat", e);
      }
      if (st.st_size < offset + length && ::ftruncate(fd, offset + length) != 0) {
        int e = errno;
        ::close(fd);
        return ErrnoError("ftruncate", e);
      }
    }
  } else {
    fd = static_cast<int>(file);
    if (length < 0) {
      struct stat st{};
      if (::fstat(fd, &st) != 0) return ErrnoError("fstat", errno);
      length = st.st_size - offset;
    }
  }

  int mflags = (prot & kMapCopy) ? MAP_PRIVATE : MAP_SHARED;
  if (fd < 0) mflags |= MAP_ANONYMOUS;
  void* addr = ::mmap(nullptr, static_cast<size_t>(length), MmapProt(prot), mflags, fd, offset);
  int e = errno;
  if (close_fd) ::close(fd);  // the mapping keeps the object alive
  if (addr == MAP_FAILED) return ErrnoError("mmap", e);

  auto* data = static_cast<uint8_t*>(addr);
  std::lock_guard lk(g_views_mu);
  Views()[data] = AddrInfo{static_cast<size_t>(length), (prot & kMapReadWrite) != 0};
  return MMap(data, static_cast<size_t>(length));
}

Error MMap::lock() {
  if (!data_) return Error("not mapped");
  // Shared memory pages live in tmpfs anyway; a locked-memory limit of zero
  // (common in containers) must not stop a link request.
  if (::mlock(data_, size_) != 0 && errno != EPERM && errno != ENOMEM && errno != EAGAIN) {
    return ErrnoError("mlock", errno);
  }
  return {};
}

Error MMap::unlock() {
  if (!data_) return Error("not mapped");
  if (::munlock(data_, size_) != 0) return ErrnoError("munlock", errno);
  return {};
}

Error MMap::Unmap() {
  if (!data_) return {};
  {
    std::lock_guard lk(g_views_mu);
    Views().erase(data_);
  }
  int rc = ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
  if (rc != 0) return ErrnoError("munmap", errno);
  return {};
}

}  // namespace nubrix::platform
