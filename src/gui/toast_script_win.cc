#include "gui/toast_script.h"

#include <windows.h>

#include "event/bus.h"
#include "platform/command_line.h"
#include "platform/process_wait_win.h"
#include "platform/wide_win.h"

namespace nubrix::gui {

const char kToastScript[] =
    "$ErrorActionPreference = 'Stop'\r\n"
    "[Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications, ContentType = WindowsRuntime] "
    "| Out-Null\r\n"
    "[Windows.UI.Notifications.ToastNotification, Windows.UI.Notifications, ContentType = WindowsRuntime] "
    "| Out-Null\r\n"
    "[Windows.Data.Xml.Dom.XmlDocument, Windows.Data.Xml.Dom.XmlDocument, ContentType = WindowsRuntime] | Out-Null\r\n"
    "$app = 'Nubrix Launcher'\r\n"
    "$doc = New-Object Windows.Data.Xml.Dom.XmlDocument\r\n"
    "$doc.LoadXml([System.IO.File]::ReadAllText($args[0], [System.Text.Encoding]::UTF8))\r\n"
    "$toast = New-Object Windows.UI.Notifications.ToastNotification $doc\r\n"
    "[Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier($app).Show($toast)\r\n";

namespace {

using platform::Narrow;
using platform::SysCallError;
using platform::Wide;

std::wstring TempPath(const wchar_t* extension) {
  wchar_t dir[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  std::wstring base = n == 0 ? std::wstring(L".\\") : std::wstring(dir, n);
  return base + Wide(event::ClientIdString(event::NewClientId())) + extension;
}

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

std::wstring PowerShellPath() {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  return std::wstring(dir, n) + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
}

Error RunHidden(const std::wstring& script, const std::wstring& document, std::stop_token st) {
  const std::wstring program = PowerShellPath();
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
  switch (platform::WaitForProcessOrStop(pi.hProcess, st)) {
    case WAIT_OBJECT_0:
      break;
    case WAIT_OBJECT_0 + 1:
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, 5000);
      err = Error("canceled");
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

Error ShowToastDocument(const std::string& xml, std::stop_token st) {
  const std::wstring document = TempPath(L".xml");
  const std::wstring script = TempPath(L".ps1");
  Error err = WritePrivateFile(document, xml);
  if (!err) err = WritePrivateFile(script, std::string("\xEF\xBB\xBF") + kToastScript);
  if (!err) err = RunHidden(script, document, st);
  DeleteFileW(script.c_str());
  DeleteFileW(document.c_str());
  return err;
}

}  // namespace nubrix::gui
