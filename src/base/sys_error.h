// Failures of system calls as error values: the "op path: reason" text with
// the system's own code as payload, so that a full disk or a refused access
// is recognised by code wherever it happens (file helpers, platform layer,
// content pipeline), never by comparing texts.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"

namespace nubrix {

// Payload of every error made from a system call's failure.
struct SysError {
  int code = 0;  // errno on Linux, GetLastError() on Windows

  // The disk (or the user's quota) is full.
  bool IsNoSpace() const;
  // The system refused the access (permissions, a read-only attribute).
  bool IsAccessDenied() const;
  // The path or one of its folders does not exist.
  bool IsNotFound() const;
  // The whole volume refuses writes, whatever the name.
  bool IsReadOnlyVolume() const;
  // A failure that a retry cannot mend: a name too long, a folder where a
  // file should be or the reverse, a link where none may be, an entry that
  // refuses to be replaced, a read-only file system.
  bool IsPermanent() const;
  // The system's text for the code ("no space left on device").
  std::string Text() const;
};

// "open /a/b: no such file or directory" with SysError{code} as payload.
Error MakeSysError(std::string_view op, std::string_view path, int code);

// Whether `ec` holds one of the system's own codes (errno on Linux,
// GetLastError() on Windows), the codes SysError carries.
bool IsSystemCode(const std::error_code& ec);

// "op path: reason" for a failure the standard library reports
// (std::filesystem): the system's own codes keep SysError{code} as payload,
// so a full disk is still told by code; codes of other kinds give the text
// alone.
Error MakeSysError(std::string_view op, std::string_view path, const std::error_code& ec);

// The payload of `err`, or nullptr when it does not come from a system call.
inline const SysError* SysErrorOf(const Error& err) { return err.As<SysError>(); }

// Shorthands that answer false for errors without a SysError payload.
inline bool IsNoSpace(const Error& err) {
  const SysError* s = SysErrorOf(err);
  return s && s->IsNoSpace();
}
inline bool IsAccessDenied(const Error& err) {
  const SysError* s = SysErrorOf(err);
  return s && s->IsAccessDenied();
}
inline bool IsNotFound(const Error& err) {
  const SysError* s = SysErrorOf(err);
  return s && s->IsNotFound();
}
inline bool IsReadOnlyVolume(const Error& err) {
  const SysError* s = SysErrorOf(err);
  return s && s->IsReadOnlyVolume();
}
inline bool IsPermanentSysError(const Error& err) {
  const SysError* s = SysErrorOf(err);
  return s && s->IsPermanent();
}

}  // namespace nubrix
