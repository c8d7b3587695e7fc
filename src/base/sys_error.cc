#include "base/sys_error.h"

#include <cctype>
#include <cstring>

namespace nubrix::tools {

Error SysError(std::string_view op, std::string_view path, int e) {
  std::string reason = std::strerror(e);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  std::string text(op);
  text += " ";
  text += path;
  text += ": ";
  text += reason;
  return Error(std::move(text), SysErrno{e});
}

}  // namespace nubrix::tools
