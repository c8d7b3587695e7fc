#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/sys_error.h"
#include "platform/fs/file.h"

namespace nubrix::platform {
namespace {
// A file smaller than this is left to the kernel's own write-back when it
// is closed: started file by file, each small file costs the disk one
// request and this thread a block allocation (a fifth of the CPU of an
// install of many small files); the kernel writes many of them at once.
constexpr uint64_t kCloseWriteBackFrom = 1 << 20;
}  // namespace

// sync_file_range needs no helper of its own.
struct File::WriteBackWork {};
void File::WriteBackWorkEnd::operator()(WriteBackWork* w) const { delete w; }

File File::FromHandle(intptr_t handle, std::string path) { return File(handle, std::move(path)); }

Error File::Write(std::span<const uint8_t> data) {
  while (!data.empty()) {
    ssize_t n = ::write(static_cast<int>(fd_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return MakeSysError("write", path_, errno);
    }
    data = data.subspan(static_cast<size_t>(n));
    behind_.pos += static_cast<uint64_t>(n);
    behind_.written = true;
    StepWriteBehind();
  }
  return {};
}

// Write-back is a hint: its failures show again where they matter, in a
// write or the close.
void File::StepWriteBehind() {
  const int fd = static_cast<int>(fd_);
  if (!WriteBehindOn()) return;
  if (behind_.pos < behind_.started || behind_.pos - behind_.started < kWriteBackStep) return;
  ::sync_file_range(fd, static_cast<off_t>(behind_.started), static_cast<off_t>(behind_.pos - behind_.started),
                    SYNC_FILE_RANGE_WRITE);
  behind_.started = behind_.pos;
  if (behind_.started - behind_.waited > kWriteBackAhead) {
    uint64_t upto = behind_.started - kWriteBackAhead;
    ::sync_file_range(fd, static_cast<off_t>(behind_.waited), static_cast<off_t>(upto - behind_.waited),
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    behind_.waited = upto;
  }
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
  behind_ = WriteBehind{offset, offset, offset, behind_.written};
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
  // The rest of what a large file wrote starts for the disk now (without
  // waiting), not when the kernel finds many files' worth of it.
  if (behind_.written && behind_.pos >= kCloseWriteBackFrom && WriteBehindOn()) {
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  fd_ = -1;
  // A failed close can be the first sign of a full disk.
  if (::close(fd) != 0 && errno != EINTR) return MakeSysError("close", path_, errno);
  return {};
}

}  // namespace nubrix::platform
