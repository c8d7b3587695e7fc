#include <unistd.h>

#include <cerrno>

#include "platform/executable.h"
#include "platform/posix_util_linux.h"

namespace nubrix::platform {

Result<std::string> ExecutablePath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return ErrnoError("readlink /proc/self/exe", errno);
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace nubrix::platform
