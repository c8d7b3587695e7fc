// Windows: shows a toast document through the Windows Runtime toast
// interface, reached from a PowerShell script. The script text is fixed;
// the document reaches it as a file named on its command line, so nothing
// that came from the service is ever read as script.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>

#include "base/error.h"

namespace nubrix::gui {

// The application id the toasts are shown for. Windows shows the toasts of
// a desktop program only for an id it knows (registered below, and carried
// by the set-up program's Start-menu shortcut); an id may hold no blanks,
// so the product's name "Nubrix Launcher" is its display name.
inline constexpr char kToastAppUserModelId[] = "Nubrix.Launcher";
inline constexpr char kToastAppDisplayName[] = "Nubrix Launcher";
// Where the id is registered, below HKEY_CURRENT_USER.
inline constexpr char kToastAppIdKey[] = "Software\\Classes\\AppUserModelId\\Nubrix.Launcher";

// The longest a toast's script may run: PowerShell's start on a slow PC
// takes seconds, a hung one must not hold the toast's task (and the balloon
// that stands in for a failed toast) for ever.
inline constexpr std::chrono::seconds kToastScriptLimit{45};

// The script, without its byte-order mark. It ends with a non-zero code
// when the toast cannot show (an error, or toasts turned off for the id).
extern const char kToastScript[];

// A new file name in the temporary folder: a random name with `extension`.
// An error when the system cannot name the folder.
Result<std::wstring> ToastTempPath(const wchar_t* extension);

// Registers the application id for this user (its display name), so that a
// portable agent's toasts show too. Rewritten at every start.
Error RegisterToastAppId();

// What runs the script: the system's PowerShell unless a test names a
// stand-in, which gets the same arguments.
struct ToastRunner {
  std::string program;  // UTF-8; empty: PowerShell in the system folder
  std::chrono::milliseconds limit = kToastScriptLimit;
};

// Writes the document and the script to the temporary folder (owner only),
// runs PowerShell on them with a hidden window and waits for it; a start
// failure, a non-zero exit or a run past the limit (the program is ended)
// is an error. Both files are deleted on every way out. `st` ends a run
// early.
Error ShowToastDocument(const std::string& xml, std::stop_token st, const ToastRunner& runner = {});

}  // namespace nubrix::gui
