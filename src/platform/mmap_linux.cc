// Named anonymous regions are POSIX shared memory objects. The name carries
// the user id and the object is created 0600 and checked for its owner, so
// another user can neither read a link token nor plant one.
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

std::mutex g_views_mu;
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

Result<std::string> SharedMemoryName(const std::string& name) {
  // Scoped like the Windows session namespace: per user, and per runtime
  // folder (one per login session where the system provides one).
  auto [runtime, err] = UserRuntimeDir();
  if (err) return err;
  uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : runtime) hash = (hash ^ c) * 16777619u;
  return Sprintf("/%s-%d-%08x", name, ::geteuid(), hash);
}

Result<MMap> MapRegion(NativeFile file, int64_t length, int prot, int flags, int64_t offset,
                       const std::string& name) {
  const int64_t page = ::sysconf(_SC_PAGESIZE);
  if (offset % page != 0) return Error("offset parameter must be a multiple of the system's page size");

  int fd = -1;
  bool close_fd = false;
  if (flags & kMapAnon) {
    if (length <= 0) return Error("anonymous mapping requires non-zero length");
    if (!name.empty()) {
      auto [shm, nerr] = SharedMemoryName(name);
      if (nerr) return nerr;
      int oflag = (prot & kMapReadWrite) ? O_RDWR | O_CREAT : O_RDONLY;
      fd = ::shm_open(shm.c_str(), oflag | O_CLOEXEC, 0600);
      if (fd < 0) return ErrnoError("shm_open", errno);
      close_fd = true;
      struct stat st{};
      if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return ErrnoError("shm_open", e);
      }
      if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        return Error("shm_open: " + shm + " is not private to this user");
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
  ::munlock(data_, size_);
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
