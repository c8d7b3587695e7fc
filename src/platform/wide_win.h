// UTF-8 <-> UTF-16 at the Win32 boundary, and errors from system codes.
// Included only by *_win.cc files.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace nubrix::platform {

std::wstring Wide(std::string_view s);
std::string Narrow(std::wstring_view s);

// Payload of errors made from a Win32 error code.
struct WinError {
  DWORD code;
};
// "<what>: <the system's message>" with the WinError payload.
Error SysCallError(const std::string& what, DWORD code);
// The system's message for a code, without the trailing line end.
std::string SystemMessage(DWORD code);

}  // namespace nubrix::platform
