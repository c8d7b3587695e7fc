#include "base/sys_error.h"

namespace nubrix {

Error MakeSysError(std::string_view op, std::string_view path, int code) {
  SysError s{code};
  std::string text(op);
  text += " ";
  text += path;
  text += ": ";
  text += s.Text();
  return Error(std::move(text), s);
}

Error MakeSysError(std::string_view op, std::string_view path, const std::error_code& ec) {
  if (IsSystemCode(ec)) return MakeSysError(op, path, ec.value());
  std::string text(op);
  text += " ";
  text += path;
  text += ": ";
  text += ec.message();
  return Error(std::move(text));
}

}  // namespace nubrix
