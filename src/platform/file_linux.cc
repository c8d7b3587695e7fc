#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/sys_error.h"
#include "platform/file.h"

namespace nubrix::platform {

File File::FromHandle(intptr_t handle, std::string path) { return File(handle, std::move(path)); }

Error File::Write(std::span<const uint8_t> data) {
  while (!data.empty()) {
    ssize_t n = ::write(static_cast<int>(fd_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return MakeSysError("write", path_, errno);
    }
    data = data.subspan(static_cast<size_t>(n));
  }
  return {};
}

Result<size_t> File::Read(std::span<uint8_t> data) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(fd_), data.data(), data.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return MakeSysError("read", path_, errno);
  }
}

Error File::Truncate(uint64_t size) {
  if (::ftruncate(static_cast<int>(fd_), static_cast<off_t>(size)) != 0) {
    return MakeSysError("truncate", path_, errno);
  }
  return {};
}

Error File::Seek(uint64_t offset) {
  if (::lseek(static_cast<int>(fd_), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return MakeSysError("seek", path_, errno);
  }
  return {};
}

Result<uint64_t> File::Size() {
  struct stat st;
  if (::fstat(static_cast<int>(fd_), &st) != 0) return MakeSysError("stat", path_, errno);
  return static_cast<uint64_t>(st.st_size);
}

Error File::SetTimes(int64_t unix_seconds) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(unix_seconds);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  if (::futimens(static_cast<int>(fd_), ts) != 0) return MakeSysError("chtimes", path_, errno);
  return {};
}

void File::AdviseSequential() { ::posix_fadvise(static_cast<int>(fd_), 0, 0, POSIX_FADV_SEQUENTIAL); }

Error File::Close() {
  if (fd_ < 0) return {};
  int fd = static_cast<int>(fd_);
  fd_ = -1;
  // A failed close can be the first sign of a full disk.
  if (::close(fd) != 0 && errno != EINTR) return MakeSysError("close", path_, errno);
  return {};
}

}  // namespace nubrix::platform
