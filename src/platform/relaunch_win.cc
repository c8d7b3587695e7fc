#include <windows.h>
// windows.h maps ReplaceFile to ReplaceFileW; this file defines the
// platform function of that name, which callers without windows.h call.
#undef ReplaceFile

#include <charconv>
#include <cwctype>

#include "platform/command_line.h"
#include "platform/relaunch.h"
#include "platform/registry/wide_win.h"

namespace nubrix::platform {

const std::string_view kExecutableSuffix = ".exe";

namespace {

constexpr wchar_t kPredecessorVar[] = L"NUBRIX_UPDATE_PREDECESSOR";
constexpr DWORD kWaitSliceMs = 100;

bool NamesVariable(std::wstring_view entry, std::wstring_view name) {
  if (entry.size() <= name.size() || entry[name.size()] != L'=') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::towupper(entry[i]) != std::towupper(name[i])) return false;
  }
  return true;
}

// This process's environment block with `name` set to `value`, for one
// child alone: setting it on the process would reach every child another
// thread starts meanwhile (a game, a shell call).
std::wstring EnvironmentWith(std::wstring_view name, std::wstring_view value) {
  std::wstring block;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = env; *entry; entry += wcslen(entry) + 1) {
      std::wstring_view e(entry);
      if (NamesVariable(e, name)) continue;  // one inherited from our own predecessor
      block.append(e);
      block.push_back(L'\0');
    }
    FreeEnvironmentStringsW(env);
  }
  block.append(name);
  block.push_back(L'=');
  block.append(value);
  block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

}  // namespace

Error ReplaceFile(const std::string& from, const std::string& to) {
  std::wstring wfrom = Wide(from), wto = Wide(to);
  if (!MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return SysCallError("MoveFileEx " + from, GetLastError());
  }
  return {};
}

Result<File> CreateExecutableFile(const std::string& path) {
  std::wstring wpath = Wide(path);
  if (!DeleteFileW(wpath.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    return SysCallError("DeleteFile " + path, GetLastError());
  }
  HANDLE h = CreateFileW(wpath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SysCallError("CreateFile " + path, GetLastError());
  return File::FromHandle(reinterpret_cast<intptr_t>(h), path);
}

Error SyncFile(const std::string& path) {
  std::wstring wpath = Wide(path);
  HANDLE h = CreateFileW(wpath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SysCallError("CreateFile " + path, GetLastError());
  BOOL ok = FlushFileBuffers(h);
  DWORD code = GetLastError();
  CloseHandle(h);
  if (!ok) return SysCallError("FlushFileBuffers " + path, code);
  return {};
}

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

Error StartSuccessor(const std::string& file, const std::string& directory,
                     const std::vector<std::string>& arguments) {
  std::string line = QuoteCommandLineArg(file);
  for (const std::string& a : arguments) line += " " + QuoteCommandLineArg(a);
  std::wstring wfile = Wide(file), wline = Wide(line), wdir = Wide(directory);
  std::wstring env = EnvironmentWith(kPredecessorVar, std::to_wstring(GetCurrentProcessId()));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(wfile.c_str(), wline.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                           env.data(), wdir.empty() ? nullptr : wdir.c_str(), &si, &pi);
  DWORD code = GetLastError();
  if (!ok) return SysCallError("CreateProcess " + file, code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

std::optional<uint32_t> PredecessorPid() {
  wchar_t buf[32];
  DWORD n = GetEnvironmentVariableW(kPredecessorVar, buf, 32);
  if (n == 0 || n >= 32) return std::nullopt;
  std::string text = Narrow(std::wstring_view(buf, n));
  uint32_t pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size() || pid == 0) return std::nullopt;
  return pid;
}

bool WaitProcessGone(uint32_t pid, std::chrono::milliseconds timeout, std::stop_token st) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool gone = false;
  while (!st.stop_requested()) {
    if (WaitForSingleObject(h, kWaitSliceMs) == WAIT_OBJECT_0) {
      gone = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  CloseHandle(h);
  return gone;
}

}  // namespace nubrix::platform
