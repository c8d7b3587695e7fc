// Manifest files on Windows: paths are UTF-8 and opened as wide strings.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "log/log.h"
#include "pack/format/manifest.h"
#include "base/gofmt.h"
#include "base/u8path.h"

namespace nubrix::pack {

namespace {

// Loads and saves a Meta through the C runtime's descriptor calls, with the UTF-8 path widened
// before opening. The source and sink adapters feed the compressed manifest codec and only borrow
// the descriptor, which Load and Write close once the codec has returned. A loaded value replaces
// the object's contents only after the whole decode succeeds.
std::wstring Wide(const std::string& utf8) { return tools::U8Path(utf8).wstring(); }

ReadFn FdSource(int fd) {
  return [fd](std::span<uint8_t> buf) -> Result<size_t> {
    // _read reports its count as an int, so a request is capped at 1 GiB to keep the result
    // positive.
    unsigned int want = static_cast<unsigned int>(std::min<size_t>(buf.size(), 1 << 30));
    int n = ::_read(fd, buf.data(), want);
    if (n < 0) return Error(std::strerror(errno));
    return static_cast<size_t>(n);
  };
}

WriteFn FdSink(int fd) {
  return [fd](std::span<const uint8_t> data) -> Error {
    while (!data.empty()) {
      // Larger spans go out in pieces: 2.5 GiB takes at least three calls.
      unsigned int want = static_cast<unsigned int>(std::min<size_t>(data.size(), 1 << 30));
      int n = ::_write(fd, data.data(), want);
      if (n < 0) return Error(std::strerror(errno));
      data = data.subspan(static_cast<size_t>(n));
    }
    return {};
  };
}

}  // namespace

Error Meta::Load(const std::string& path, const MetaLimits& limits) {
  int fd = -1;
  // Without _O_BINARY the runtime would translate line endings and corrupt the compressed bytes.
  if (::_wsopen_s(&fd, Wide(path).c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0) != 0) {
    return Errorf("open %s: %s", path, std::strerror(errno));
  }
  Meta loaded;
  Error err = ReadCompressedMeta(FdSource(fd), &loaded, limits);
  log::Debug("Decompressor closed");
  ::_close(fd);
  log::Debug("Meta file closed");
  if (err) return err;
  *this = std::move(loaded);
  return {};
}

Error Meta::Write(const std::string& path) const {
  int fd = -1;
  // _SH_DENYWR keeps others from opening the file for writing meanwhile.
  if (::_wsopen_s(&fd, Wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _SH_DENYWR,
                  _S_IREAD | _S_IWRITE) != 0) {
    return Errorf("open %s: %s", path, std::strerror(errno));
  }
  Error err = WriteCompressedMeta(*this, FdSink(fd));
  if (::_close(fd) != 0 && !err) err = Errorf("close %s: %s", path, std::strerror(errno));
  log::Debug("Meta file closed");
  return err;
}

}  // namespace nubrix::pack
