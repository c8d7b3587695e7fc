/*
 * Both overloads take their text from Describe; the error_code one passes system codes on to the
 * int one, which attaches the payload.
 */
#include "base/sys_error.h"

namespace nubrix {
namespace {

// "op path: reason", the form of every file error.
std::string Describe(std::string_view op, std::string_view path, const std::string& reason) {
  std::string text(op);
  text += " ";
  text += path;
  text += ": ";
  text += reason;
  return text;
}

}  // namespace

Error MakeSysError(std::string_view op, std::string_view path, int code) {
  SysError s{code};
  return Error(Describe(op, path, s.Text()), s);
}

Error MakeSysError(std::string_view op, std::string_view path, const std::error_code& ec) {
  if (IsSystemCode(ec)) return MakeSysError(op, path, ec.value());
  // No payload here, so SysErrorOf gives nullptr for this error.
  return Error(Describe(op, path, ec.message()));
}

}  // namespace nubrix
