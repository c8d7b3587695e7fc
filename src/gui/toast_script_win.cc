#include "gui/toast_script.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/gofmt.h"
#include "event/bus.h"
#include "platform/command_line.h"
#include "platform/process_wait_win.h"
#include "platform/registry/registry.h"
#include "platform/registry/wide_win.h"

namespace nubrix::gui {

const char kToastScript[] =
    "$ErrorActionPreference = 'Stop'\r\n"
    "[Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications, ContentType = WindowsRuntime] "
    "| Out-Null\r\n"
    "[Windows.UI.Notifications.ToastNotification, Windows.UI.Notifications, ContentType = WindowsRuntime] "
    "| Out-Null\r\n"
    "[Windows.Data.Xml.Dom.XmlDocument, Windows.Data.Xml.Dom.XmlDocument, ContentType = WindowsRuntime] | Out-Null\r\n"
    "$app = 'Nubrix.Launcher'\r\n"
    "$doc = New-Object Windows.Data.Xml.Dom.XmlDocument\r\n"
    "$doc.LoadXml([System.IO.File]::ReadAllText($args[0], [System.Text.Encoding]::UTF8))\r\n"
    "$toast = New-Object Windows.UI.Notifications.ToastNotification $doc\r\n"
    "$notifier = [Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier($app)\r\n"
    // Show() drops a toast silently when the user, a policy or an unknown
    // id turned them off; the caller then shows a balloon instead.
    "if ($notifier.Setting -ne [Windows.UI.Notifications.NotificationSetting]::Enabled) {\r\n"
    "  [Console]::Error.WriteLine('toasts off: ' + $notifier.Setting)\r\n"
    "  exit 3\r\n"
    "}\r\n"
    "$notifier.Show($toast)\r\n";

namespace {

using platform::Narrow;
using platform::SysCallError;
using platform::Wide;

// The temporary folder with its closing backslash. GetTempPathW answers the
// length it needs when the buffer is too small (a long TMP).
Result<std::wstring> TempFolder() {
  std::wstring dir(MAX_PATH + 1, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD n = GetTempPathW(static_cast<DWORD>(dir.size()), dir.data());
    if (n == 0) return SysCallError("GetTempPath", GetLastError());
    if (n < dir.size()) {
      dir.resize(n);
      return dir;
    }
    dir.assign(n + 1, L'\0');
  }
  return Error("temporary folder keeps growing");
}

}  // namespace

Result<std::wstring> ToastTempPath(const wchar_t* extension) {
  auto [dir, err] = TempFolder();
  if (err) return err;
  return dir + Wide(event::ClientIdString(event::NewClientId())) + extension;
}

namespace {

// Creates the file for the owner alone (no sharing, not inherited) and
// writes all of `bytes`.
Error WritePrivateFile(const std::wstring& path, std::string_view bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SysCallError("CreateFile", GetLastError());
  size_t off = 0;
  Error err;
  while (off < bytes.size()) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - off, 1 << 20));
    if (!WriteFile(h, bytes.data() + off, chunk, &wrote, nullptr)) {
      err = SysCallError("WriteFile", GetLastError());
      break;
    }
    off += wrote;
  }
  CloseHandle(h);
  return err;
}

// PowerShell of the system folder, never one found on the search path.
Result<std::wstring> PowerShellPath() {
  std::wstring dir(MAX_PATH, L'\0');
  UINT n = GetSystemDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
  if (n >= dir.size()) {  // the size it needs
    dir.assign(n, L'\0');
    n = GetSystemDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
  }
  if (n == 0 || n >= dir.size()) return SysCallError("GetSystemDirectory", GetLastError());
  dir.resize(n);
  return dir + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
}

Error RunHidden(const ToastRunner& runner, const std::wstring& script, const std::wstring& document,
                std::stop_token st) {
  std::wstring program;
  if (runner.program.empty()) {
    auto [path, err] = PowerShellPath();
    if (err) return err;
    program = path;
  } else {
    program = Wide(runner.program);
  }
  std::wstring cmd = Wide(platform::QuoteCommandLineArg(Narrow(program)) + " -NoProfile -ExecutionPolicy Bypass -File " +
                          platform::QuoteCommandLineArg(Narrow(script)) + " " +
                          platform::QuoteCommandLineArg(Narrow(document)));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                      &pi)) {
    return SysCallError("CreateProcess", GetLastError());
  }
  CloseHandle(pi.hThread);
  Error err;
  // The limit ends the wait as a stop does, told apart afterwards.
  std::stop_source limit;
  std::stop_callback forward(st, [&limit] { limit.request_stop(); });
  std::jthread timer([&limit, wait = runner.limit](std::stop_token timer_st) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lk(mu);
    if (!cv.wait_for(lk, timer_st, wait, [] { return false; }) && !timer_st.stop_requested()) {
      limit.request_stop();
    }
  });
  const DWORD waited = platform::WaitForProcessOrStop(pi.hProcess, limit.get_token());
  timer.request_stop();
  timer.join();
  switch (waited) {
    case WAIT_OBJECT_0:
      break;
    case WAIT_OBJECT_0 + 1:
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, 5000);
      err = st.stop_requested() ? Error("canceled")
                                : Errorf("toast script still running after %d ms: ended", runner.limit.count());
      break;
    default:
      err = SysCallError("WaitForMultipleObjects", GetLastError());
      break;
  }
  DWORD code = 0;
  if (!err && GetExitCodeProcess(pi.hProcess, &code) && code != 0) {
    err = Error("toast script failed with exit code " + std::to_string(code));
  }
  CloseHandle(pi.hProcess);
  return err;
}

}  // namespace

Error RegisterToastAppId() {
  auto [key, err] = platform::CreateRegistryKey(platform::RegistryRoot::kCurrentUser, kToastAppIdKey);
  if (err) return err;
  return key.SetString("DisplayName", kToastAppDisplayName);
}

Error ShowToastDocument(const std::string& xml, std::stop_token st, const ToastRunner& runner) {
  auto [document, derr] = ToastTempPath(L".xml");
  if (derr) return derr;
  auto [script, serr] = ToastTempPath(L".ps1");
  if (serr) return serr;
  Error err = WritePrivateFile(document, xml);
  if (!err) err = WritePrivateFile(script, std::string("\xEF\xBB\xBF") + kToastScript);
  if (!err) err = RunHidden(runner, script, document, st);
  DeleteFileW(script.c_str());
  DeleteFileW(document.c_str());
  return err;
}

}  // namespace nubrix::gui
