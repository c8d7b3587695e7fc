// Manifest files on a POSIX file system.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "log/log.h"
#include "pack/format/manifest.h"
#include "base/gofmt.h"
#include "base/sys_error.h"

namespace nubrix::pack {

namespace {

// Bridges POSIX descriptors to the byte source and sink of the compressed manifest codec, so that
// a Meta can be loaded from and saved to a path. Load and Write each open the file, run the codec
// and close the descriptor; the adapters only borrow it. System call failures return as errors
// carrying the path.
ReadFn FdSource(int fd, const std::string& path) {
  return [fd, path](std::span<uint8_t> buf) -> Result<size_t> {
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return MakeSysError("read", path, errno);
    }
  };
}

WriteFn FdSink(int fd, const std::string& path) {
  return [fd, path](std::span<const uint8_t> data) -> Error {
    while (!data.empty()) {
      ssize_t n = ::write(fd, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return MakeSysError("write", path, errno);
      }
      // write may take fewer bytes than asked: if 4 of 10 go out, the loop carries on with the
      // other 6.
      data = data.subspan(static_cast<size_t>(n));
    }
    return {};
  };
}

}  // namespace

Error Meta::Load(const std::string& path, const MetaLimits& limits) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return MakeSysError("open", path, errno);
  // Decoding fills a local, so a failed load leaves *this as it was.
  Meta loaded;
  Error err = ReadCompressedMeta(FdSource(fd, path), &loaded, limits);
  log::Debug("Decompressor closed");
  ::close(fd);
  log::Debug("Meta file closed");
  if (err) return err;
  *this = std::move(loaded);
  return {};
}

Error Meta::Write(const std::string& path) const {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
  if (fd < 0) return MakeSysError("open", path, errno);
  Error err = WriteCompressedMeta(*this, FdSink(fd, path));
  // Closing can surface a delayed write failure, but an earlier error wins.
  if (::close(fd) != 0 && !err) err = MakeSysError("close", path, errno);
  log::Debug("Meta file closed");
  return err;
}

}  // namespace nubrix::pack
