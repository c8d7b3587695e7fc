#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pack/patch_fs.h"

namespace nubrix::pack {

namespace {
Error SysErr(const char* op, const std::string& path, int code) {
  return Error(std::string(op) + " " + path + ": " + std::strerror(code), SysError{code});
}
}  // namespace

Error RemoveFileNoFollow(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return SysErr("remove", path, errno);
}

Result<File> CreateFresh(const std::string& path) {
  if (Error err = RemoveFileNoFollow(path)) return err;
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SysErr("open", path, errno);
  return File::FromFd(fd, path);
}

Error ReplaceFile(const std::string& tmp, const std::string& dst) {
  if (::rename(tmp.c_str(), dst.c_str()) != 0) return SysErr("rename", tmp, errno);
  return {};
}

Error NoSpaceError(const std::string& path) { return SysErr("write", path, ENOSPC); }

}  // namespace nubrix::pack
