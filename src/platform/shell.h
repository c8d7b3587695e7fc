// Starting programs, opening URLs and folders, and the other shell services
// the launcher, the manager and the updater need. On Windows these are the
// shell's own calls; on Linux programs start with posix_spawn and an
// argument vector (never through a shell) and the desktop opener xdg-open
// serves URLs and folders.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"

namespace nubrix::platform {

// A process handle on Windows, a process id on Linux.
using ProcessHandle = intptr_t;
// A window handle (HWND) on Windows; unused on Linux.
using WindowHandle = intptr_t;

using OnStart = std::function<void(ProcessHandle)>;
using OnExit = std::function<void(uint32_t exit_code)>;

inline constexpr int kSwShowNormal = 1;
inline constexpr int kSwShowMaximized = 3;
inline constexpr uint32_t kSeeMaskNoCloseProcess = 0x40;

// Payload of the error ShellExecuteAndWait returns when a stop request
// ended the wait before the program ended.
struct LeftRunning {};

// Starts `file` with the `parameters` string (split by Windows rules),
// in `directory`, with `verb` "open" (or empty) or "runas" (elevated), and
// waits for it to end. A program that ran returns no error whatever its exit
// code; the code reaches `onExit`. A program that could not start gives the
// shell's text for the cause ("The specified file was not found", ...), and
// neither callback runs.
// A stop request on `stop` while the program runs ends the wait, not the
// program: `on_start` is called again with 0 (whoever kept the handle lets
// go of it before it is closed), `on_exit` does not run, and the error's
// payload is LeftRunning.
Error ShellExecuteAndWait(WindowHandle owner, const std::string& verb, const std::string& file,
                          const std::string& parameters, const std::string& directory, int show,
                          const OnStart& on_start, const OnExit& on_exit, std::stop_token stop = {});

// Makes a game's program file startable. Package contents carry no
// permission bits, so on Linux a freshly installed program lacks the execute
// bits; they are added wherever the file is readable (0664 becomes 0775).
// The last path element is never followed through a link, and anything but
// a regular file is left alone for the start itself to report. Windows
// starts programs by their name, so there it does nothing.
Error MakeProgramRunnable(const std::string& path);

// The error text the shell gives for an hInstApp value at or below 32;
// no error for 0 and values above 32.
Error ShellResultError(intptr_t inst_app);

// Starts `file` with `arguments` in `directory` without waiting; each
// argument reaches the program as it is, blanks and quotes included.
Error Run(const std::string& file, const std::string& directory, const std::vector<std::string>& arguments);

// Opens the folder in the desktop's file manager.
Error OpenFolder(const std::string& path);

// Opens an http or https URL in the user's browser; starts the opener
// without waiting for it, so it never blocks, and only logs failures. Other schemes are refused: the texts
// reaching here come from the service and must not open local files or
// other handlers.
void OpenUrl(const std::string& url);
// The check OpenUrl applies; true for http:// and https:// URLs.
bool IsWebUrl(const std::string& url);

// Minimises every window ("show desktop"); "window not found" when the
// desktop offers no such request.
Error MinimizeAllWindows();

// The user's default locale name such as "en-US"; "" when unknown.
std::string GetUserDefaultLocaleName();

// Process ids of the processes whose executable is exactly `name` (case
// sensitive, no folder), in ascending order of id.
Result<std::vector<uint32_t>> SearchProcessesIdByName(const std::string& name);
// Whether process `pid` runs the executable `name`.
Result<bool> IsProcessesExecuted(const std::string& name, uint32_t pid);

}  // namespace nubrix::platform
