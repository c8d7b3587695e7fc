// UTF-8 <-> UTF-16 at the Win32 boundary, and errors from system codes.
// Included only by *_win.cc files.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/sys_error.h"

namespace nubrix::platform {

std::wstring Wide(std::string_view s);
std::string Narrow(std::wstring_view s);

// "<what>: <the system's message>" with the base layer's SysError payload
// (the Win32 code), so a full disk or a refused access is told by code.
Error SysCallError(const std::string& what, DWORD code);
// The same for a COM call's result (an HRESULT carries its Win32 code).
inline Error HrError(const char* what, HRESULT hr) { return SysCallError(what, static_cast<DWORD>(hr)); }
// The system's message for a code, without the trailing line end.
std::string SystemMessage(DWORD code);

}  // namespace nubrix::platform
