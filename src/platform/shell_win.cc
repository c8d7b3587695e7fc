// Shell execution, URL and folder opening, and process snapshots on Windows.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include "log/log.h"
#include "platform/command_line.h"
#include "platform/process_wait_win.h"
#include "platform/shell.h"
#include "platform/registry/wide_win.h"

namespace nubrix::platform {
namespace {

Error ShellExecuteExWait(SHELLEXECUTEINFOW& info, const OnStart& on_start, const OnExit& on_exit,
                         std::stop_token stop) {
  BOOL ok = ShellExecuteExW(&info);
  if (ok && (info.fMask & SEE_MASK_NOCLOSEPROCESS) && info.hProcess) {
    if (on_start) on_start(reinterpret_cast<ProcessHandle>(info.hProcess));
    DWORD r = WaitForProcessOrStop(info.hProcess, stop);
    if (r == WAIT_OBJECT_0 + 1) {
      // The program goes on running; its handle is let go of first.
      if (on_start) on_start(0);
      CloseHandle(info.hProcess);
      return Error("stopped waiting for the program, which goes on running", LeftRunning{});
    }
    if (r == WAIT_FAILED) {
      DWORD e = GetLastError();
      CloseHandle(info.hProcess);
      return SysCallError("WaitForSingleObject", e);
    }
    if (r != WAIT_OBJECT_0) {
      CloseHandle(info.hProcess);
      return Error("unexpected result from WaitForSingleObject");
    }
    DWORD code = 0;
    if (on_exit && GetExitCodeProcess(info.hProcess, &code)) on_exit(code);
    CloseHandle(info.hProcess);
  } else {
    log::Debug("ShellExecuteEx result %v", ok != FALSE);
  }
  auto inst = reinterpret_cast<intptr_t>(info.hInstApp);
  if (Error err = ShellResultError(inst)) return err;
  log::Debug("hInstApp %v", static_cast<int64_t>(inst));
  return {};
}

std::wstring SystemProgram(const wchar_t* name) {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return name;
  return std::wstring(dir, n) + L"\\" + name;
}

bool SameName(const wchar_t* exe, const std::wstring& name) { return name == exe; }

}  // namespace

Error ShellExecuteAndWait(WindowHandle owner, const std::string& verb, const std::string& file,
                          const std::string& parameters, const std::string& directory, int show,
                          const OnStart& on_start, const OnExit& on_exit, std::stop_token stop) {
  std::wstring wverb = Wide(verb), wfile = Wide(file), wparams = Wide(parameters), wdir = Wide(directory);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No error dialog: the agent runs in the background and reports start
  // failures itself; a modal box would hold the launch task until clicked.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.hwnd = reinterpret_cast<HWND>(owner);
  info.lpVerb = wverb.empty() ? nullptr : wverb.c_str();
  info.lpFile = wfile.c_str();
  info.lpParameters = wparams.empty() ? nullptr : wparams.c_str();
  info.lpDirectory = wdir.empty() ? nullptr : wdir.c_str();
  info.nShow = show;
  return ShellExecuteExWait(info, on_start, on_exit, stop);
}

Error Run(const std::string& file, const std::string& directory, const std::vector<std::string>& arguments) {
  std::string joined;
  for (const std::string& a : arguments) {
    if (!joined.empty()) joined += " ";
    joined += a;
  }
  std::wstring wfile = Wide(file), wargs = Wide(joined), wdir = Wide(directory);
  auto r = reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, L"open", wfile.c_str(), wargs.c_str(),
                                                    wdir.empty() ? nullptr : wdir.c_str(), SW_SHOWNORMAL));
  if (r <= 32) return SysCallError("ShellExecute", GetLastError());
  return {};
}

Error OpenFolder(const std::string& path) {
  std::wstring wpath = Wide(path);
  auto r = reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, L"open", wpath.c_str(), nullptr, nullptr, SW_SHOWMAXIMIZED));
  if (r <= 32) {
    if (Error err = ShellResultError(r)) return err;
    return SysCallError("ShellExecute", GetLastError());
  }
  return {};
}

void OpenUrl(const std::string& url) {
  // CreateProcess returns once the program is started, so the caller is
  // never held up and no task of its own is needed.
  if (!IsWebUrl(url)) {
    log::Error("Fail open url: %v", Error("only http and https URLs are opened"));
    return;
  }
  std::wstring program = SystemProgram(L"rundll32.exe");
  std::wstring cmd = Wide(QuoteCommandLineArg(Narrow(program)) + " url.dll,FileProtocolHandler " +
                          QuoteCommandLineArg(url));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    log::Error("Fail open url: %v", SysCallError("CreateProcess", GetLastError()));
    return;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

Error MinimizeAllWindows() {
  HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr);
  if (tray == nullptr) return Error("window not found");
  // 419 is the taskbar's own "minimise all windows" command.
  DWORD_PTR result = 0;
  SendMessageTimeoutW(tray, WM_COMMAND, 419, 0, SMTO_ABORTIFHUNG, 5000, &result);
  return {};
}

std::string GetUserDefaultLocaleName() {
  wchar_t buf[LOCALE_NAME_MAX_LENGTH];
  int n = ::GetUserDefaultLocaleName(buf, LOCALE_NAME_MAX_LENGTH);
  if (n <= 1) return "";
  return Narrow(std::wstring_view(buf, static_cast<size_t>(n - 1)));
}

Result<std::vector<uint32_t>> SearchProcessesIdByName(const std::string& name) {
  std::wstring wname = Wide(name);
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) {
    Error err = SysCallError("CreateToolhelp32Snapshot", GetLastError());
    log::Error("Search process error(1): %v", err);
    return err;
  }
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  if (!Process32FirstW(snap, &entry)) {
    Error err = SysCallError("Process32First", GetLastError());
    log::Error("Search process error(2): %v", err);
    CloseHandle(snap);
    return err;
  }
  std::vector<uint32_t> found;
  for (;;) {
    if (SameName(entry.szExeFile, wname)) {
      log::Debug("Found %s", name);
      found.push_back(entry.th32ProcessID);
    }
    if (!Process32NextW(snap, &entry)) {
      DWORD e = GetLastError();
      if (e != ERROR_NO_MORE_FILES) log::Error("Search process error(3): %v", SysCallError("Process32Next", e));
      break;
    }
  }
  CloseHandle(snap);
  return found;
}

Result<bool> IsProcessesExecuted(const std::string& name, uint32_t pid) {
  std::wstring wname = Wide(name);
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) {
    Error err = SysCallError("CreateToolhelp32Snapshot", GetLastError());
    log::Error("Process check error(1): %v", err);
    return err;
  }
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  if (!Process32FirstW(snap, &entry)) {
    Error err = SysCallError("Process32First", GetLastError());
    log::Error("Process check error(2): %v", err);
    CloseHandle(snap);
    return err;
  }
  bool running = false;
  for (;;) {
    if (entry.th32ProcessID == pid && SameName(entry.szExeFile, wname)) {
      running = true;
      break;
    }
    if (!Process32NextW(snap, &entry)) {
      DWORD e = GetLastError();
      if (e != ERROR_NO_MORE_FILES) log::Error("Process check error(5): %v", SysCallError("Process32Next", e));
      break;
    }
  }
  CloseHandle(snap);
  return running;
}

Error MakeProgramRunnable(const std::string&) { return {}; }

}  // namespace nubrix::platform
