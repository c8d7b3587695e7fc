#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "base/u8path.h"
#include "log/log_output.h"

namespace nubrix::log {

void WriteAllTo(int fd, std::string_view s) {
  while (!s.empty()) {
    int n = ::_write(fd, s.data(), static_cast<unsigned>(s.size()));
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

int OpenForAppend(const std::string& path) {
  // Paths are UTF-8; the wide call keeps names outside the code page.
  return ::_wopen(tools::U8Path(path).c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

void CloseFd(int fd) {
  if (fd >= 0) ::_close(fd);
}

bool MoveFdOnto(int from, int fd) {
  if (::_dup2(from, fd) != 0) return false;
  ::_close(from);
  return true;
}

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

}  // namespace nubrix::log
