/*
 * Wraps two system calls so that callers see Result values and integer handles. BrowseForFolder
 * widens its strings, runs the shell's dialog and narrows the chosen path;
 * CreateIconFromResourceEx returns an icon handle that the caller must destroy.
 */
#include "gui/native_win.h"

#include <windows.h>
#include <shlobj.h>

#include "platform/registry/wide_win.h"

namespace nubrix::gui {
namespace {

// The dialog passes info.lParam here as data. The start folder can be selected only once the
// dialog exists, hence on BFFM_INITIALIZED.
int CALLBACK SelectInitialFolder(HWND dialog, UINT message, LPARAM, LPARAM data) {
  // BFFM_SETSELECTIONW (0x467) with wParam 1: lParam is a path.
  if (message == BFFM_INITIALIZED) SendMessageW(dialog, BFFM_SETSELECTIONW, 1, data);
  return 0;
}

}  // namespace

Result<std::string> BrowseForFolder(intptr_t owner_window, const std::string& title, const std::string& initial) {
  // Both wide strings must outlive the dialog call, because info holds bare pointers into them.
  const std::wstring wtitle = platform::Wide(title);
  const std::wstring winitial = platform::Wide(initial);
  BROWSEINFOW info{};
  info.hwndOwner = reinterpret_cast<HWND>(owner_window);
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  if (!wtitle.empty()) info.lpszTitle = wtitle.c_str();
  if (!winitial.empty()) {
    info.lpfn = SelectInitialFolder;
    info.lParam = reinterpret_cast<LPARAM>(winitial.c_str());
  }
  // The new dialog style needs COM on this thread; a thread that already
  // has it keeps its own.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
  Result<std::string> out = Error("canceled");
  if (item) {
    wchar_t path[MAX_PATH];
    out = SHGetPathFromIDListW(item, path) ? Result<std::string>(platform::Narrow(path))
                                            : Result<std::string>(Error("not a file system folder"));
    // The shell allocated the item list and leaves freeing it to the caller, whether or not it
    // named a folder.
    CoTaskMemFree(item);
  }
  // S_FALSE (COM already initialized here) also counts as success and needs its own
  // CoUninitialize; a failed call must not be balanced.
  if (SUCCEEDED(com)) CoUninitialize();
  return out;
}

Result<intptr_t> CreateIconFromResourceEx(std::span<const uint8_t> bits, bool is_icon, uint32_t version, int width,
                                          int height, uint32_t flags) {
  // The leading :: picks the system function; unqualified lookup would stop at this one of the
  // same name.
  HICON icon = ::CreateIconFromResourceEx(const_cast<PBYTE>(bits.data()), static_cast<DWORD>(bits.size()),
                                          is_icon ? TRUE : FALSE, version, width, height, flags);
  if (!icon) return platform::SysCallError("CreateIconFromResourceEx", GetLastError());
  return reinterpret_cast<intptr_t>(icon);
}

}  // namespace nubrix::gui
