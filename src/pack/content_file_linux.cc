/*
 * Does file work through Linux system calls and turns each failed call into an Error that carries
 * the errno. The open functions pass through one helper that hands the descriptor to a File, which
 * then owns it until Close, a move or the destructor. A descriptor of -1 marks a File that owns
 * nothing, and every path that gives one up sets that mark. Reads and writes share the
 * descriptor's position, which Seek moves.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "pack/content_file.h"

namespace nubrix::pack {
namespace {

// Callers pass errno as an argument, so it is read before the string building here can change it.
Error SysErr(const char* op, const std::string& path, int code) {
  return Error(std::string(op) + " " + path + ": " + std::strerror(code), SysError{code});
}

// 0 stands for "no system code"; it equals no errno constant, so the checks below fall through to
// the text.
int CodeOf(const Error& err) {
  const SysError* s = err.As<SysError>();
  return s ? s->code : 0;
}

}  // namespace

bool IsNoSpaceError(const Error& err) {
  if (!err) return false;
  int c = CodeOf(err);
  // A used-up quota (EDQUOT) counts as a full disk.
  return c == ENOSPC || c == EDQUOT || err.Text() == "There is not enough space on the disk.";
}

bool IsAccessDeniedError(const Error& err) {
  if (!err) return false;
  int c = CodeOf(err);
  return c == EACCES || c == EPERM || err.Text() == "Access is denied.";
}

File::~File() {
  if (fd_ >= 0) ::close(static_cast<int>(fd_));
}

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the descriptor it is about to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(static_cast<int>(fd_));
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

static Result<File> OpenWith(const std::string& path, int flags) {
  int fd;
  do {
    // The mode counts only with O_CREAT, and the umask still trims it.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0664);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SysErr("open", path, errno);
  return Result<File>(File::FromFd(fd, path));
}

File File::FromFd(intptr_t fd, std::string path) { return File(fd, std::move(path)); }

Result<File> File::Create(const std::string& path) { return OpenWith(path, O_WRONLY | O_CREAT | O_TRUNC); }
Result<File> File::OpenWrite(const std::string& path) { return OpenWith(path, O_WRONLY); }
Result<File> File::OpenRead(const std::string& path) { return OpenWith(path, O_RDONLY); }

Error File::Write(std::span<const uint8_t> data) {
  while (!data.empty()) {
    ssize_t n = ::write(static_cast<int>(fd_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysErr("write", path_, errno);
    }
    // write may take less than asked: of 10 bytes it takes 6, and the next round sends the last 4.
    data = data.subspan(static_cast<size_t>(n));
  }
  return {};
}

Result<size_t> File::Read(std::span<uint8_t> data) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(fd_), data.data(), data.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return SysErr("read", path_, errno);
  }
}

Error File::Truncate(uint64_t size) {
  // ftruncate leaves the file position where it was.
  if (::ftruncate(static_cast<int>(fd_), static_cast<off_t>(size)) != 0) return SysErr("truncate", path_, errno);
  return {};
}

Error File::Seek(uint64_t offset) {
  if (::lseek(static_cast<int>(fd_), static_cast<off_t>(offset), SEEK_SET) < 0) return SysErr("seek", path_, errno);
  return {};
}

void File::AdviseSequential() { ::posix_fadvise(static_cast<int>(fd_), 0, 0, POSIX_FADV_SEQUENTIAL); }

Error File::Close() {
  if (fd_ < 0) return {};
  int fd = static_cast<int>(fd_);
  // Cleared before the call, so a failed close is never repeated by the destructor. Linux frees
  // the descriptor even on EINTR, hence no retry.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return SysErr("close", path_, errno);
  return {};
}

Error MakeDirs(const std::string& path) {
  struct stat st;
  // An existing folder returns here and keeps its bits.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return SysErr("mkdir", path, ec.value());
  ::chmod(path.c_str(), 0775);
  return {};
}

Result<int64_t> FileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR means a parent in the path is a plain file, so nothing can exist below it.
    if (errno == ENOENT || errno == ENOTDIR) return Error("not found", NotFoundError{});
    return SysErr("stat", path, errno);
  }
  return static_cast<int64_t>(st.st_size);
}

Error TruncatePath(const std::string& path, uint64_t size) {
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) return SysErr("truncate", path, errno);
  return {};
}

Error SetFileTimes(const std::string& path, int64_t unix_seconds) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(unix_seconds);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  if (::utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) return SysErr("chtimes", path, errno);
  return {};
}

Error RemovePath(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  int code = errno;
  // unlink refuses folders with EISDIR on Linux and EPERM under POSIX; rmdir then removes only an
  // empty one.
  if (code == EISDIR || code == EPERM) {
    if (::rmdir(path.c_str()) == 0) return {};
    code = errno;
  }
  return SysErr("remove", path, code);
}

}  // namespace nubrix::pack
