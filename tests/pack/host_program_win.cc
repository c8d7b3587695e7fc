#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "host_program.h"

namespace nubrix::pack::testing {

namespace {

namespace fs = std::filesystem;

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

std::optional<std::wstring> UnixPath(const fs::path& p) {
  char* u = WineUnixName()(fs::absolute(p).wstring().c_str());
  if (!u) return std::nullopt;
  std::wstring out = Widen(u);
  HeapFree(GetProcessHeap(), 0, u);
  return out;
}

// One argument as CommandLineToArgvW (and Wine, building a Unix program's
// argv) reads it back.
std::wstring Quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, L'\\');
  return out + L"\"";
}

}  // namespace

std::optional<std::string> FindHostProgram(const std::string& name) {
  if (!WineUnixName()) return std::nullopt;
  for (const char* dir : {"Z:\\usr\\bin\\", "Z:\\bin\\"}) {
    const std::string candidate = dir + name;
    if (GetFileAttributesW(Widen(candidate).c_str()) != INVALID_FILE_ATTRIBUTES) return candidate;
  }
  return std::nullopt;
}

// Wine forks a Unix program off without a process handle to wait on, so
// the program runs under sh, which leaves its exit code in a file once it
// has ended.
int RunHostProgram(const std::string& program, const std::vector<fs::path>& args) {
  if (!WineUnixName()) return -1;
  static std::atomic<int> runs{0};
  const fs::path status = fs::temp_directory_path() /
                          ("nubrix-host-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(runs++));
  auto status_unix = UnixPath(status);
  auto program_unix = UnixPath(program);
  if (!status_unix || !program_unix) return -1;
  std::wstring cmd = Quoted(L"Z:\\bin\\sh") + L" -c " +
                     Quoted(L"s=$1; shift; \"$@\" </dev/null; echo $? >\"$s.tmp\" && mv \"$s.tmp\" \"$s\"") +
                     L" sh " + Quoted(*status_unix) + L" " + Quoted(*program_unix);
  for (const auto& a : args) {
    // A path of ours is translated; a plain word passes as it is.
    std::optional<std::wstring> arg = a.has_root_name() ? UnixPath(a) : a.wstring();
    if (!arg) return -1;
    cmd += L" " + Quoted(*arg);
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  if (pi.hThread) CloseHandle(pi.hThread);
  if (pi.hProcess) CloseHandle(pi.hProcess);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!fs::exists(status)) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  int code = -1;
  std::ifstream(status) >> code;
  std::error_code ec;
  fs::remove(status, ec);
  return code;
}

}  // namespace nubrix::pack::testing
