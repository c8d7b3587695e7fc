#include <windows.h>

#include <cstdlib>

#include "host_program.h"

namespace nubrix::pack::testing {

namespace {

// Wine's own export; absent on Windows itself.
using UnixName = char*(__cdecl*)(const wchar_t*);

UnixName WineUnixName() {
  HMODULE k = GetModuleHandleW(L"kernel32.dll");
  return k ? reinterpret_cast<UnixName>(reinterpret_cast<void*>(GetProcAddress(k, "wine_get_unix_file_name")))
           : nullptr;
}

std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// One argument quoted for the command line. Test paths hold no quotes or
// trailing backslashes, so wrapping in quotes is enough.
std::wstring Quoted(const std::wstring& arg) { return L"\"" + arg + L"\""; }

}  // namespace

std::optional<std::string> FindHostProgram(const std::string& name) {
  if (!WineUnixName()) return std::nullopt;
  for (const char* dir : {"Z:\\usr\\bin\\", "Z:\\bin\\"}) {
    const std::string candidate = dir + name;
    if (GetFileAttributesW(Widen(candidate).c_str()) != INVALID_FILE_ATTRIBUTES) return candidate;
  }
  return std::nullopt;
}

int RunHostProgram(const std::string& program, const std::vector<std::filesystem::path>& args) {
  UnixName unix_name = WineUnixName();
  if (!unix_name) return -1;
  std::wstring cmd = Quoted(Widen(program));
  for (const auto& a : args) {
    // A Unix program reads Unix paths: a path of ours is translated, a
    // plain word passes as it is.
    std::wstring arg = a.wstring();
    if (a.has_root_name()) {
      char* u = unix_name(std::filesystem::absolute(a).wstring().c_str());
      if (!u) return -1;
      arg = Widen(u);
      HeapFree(GetProcessHeap(), 0, u);
    }
    cmd += L" " + Quoted(arg);
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  CloseHandle(pi.hThread);
  DWORD code = static_cast<DWORD>(-1);
  const bool ended = WaitForSingleObject(pi.hProcess, 120000) == WAIT_OBJECT_0 && GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return ended ? static_cast<int>(code) : -1;
}

}  // namespace nubrix::pack::testing
