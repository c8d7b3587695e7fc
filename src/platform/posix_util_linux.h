// Small POSIX helpers shared by the Linux files of the platform layer.
#pragma once

#include <sys/types.h>

#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/sys_error.h"

namespace nubrix::platform {

// Errors made from errno carry the base layer's payload, so a full disk or
// a refused access reads the same here as in the file helpers.
using SystemError = nubrix::SysError;
// `what: strerror(code)` with the SysError payload.
Error ErrnoError(const std::string& what, int code);

// The environment variable, or "" when unset.
std::string Getenv(const char* name);
std::string HomeDir();
// $XDG_CONFIG_HOME / $XDG_DATA_HOME, or their defaults below the home folder.
std::string XdgConfigHome();
std::string XdgDataHome();
// The folder for the user's desktop shortcuts: `xdg-user-dir DESKTOP`, or
// ~/Desktop when that tool has no answer.
std::string DesktopDir();

// $XDG_CACHE_HOME, or ~/.cache.
std::string XdgCacheHome();

// Makes sure `path` is a folder of this user that nobody else can enter
// (created with 0700 when missing). A symbolic link or another owner fails.
Error EnsurePrivateDir(const std::string& path);
// The agent's folder for locks, sockets and the link-token block:
// $XDG_RUNTIME_DIR/nubrix, or, without a usable runtime folder, the private
// folder nubrix-runtime in the user's own cache folder (never a shared
// folder such as /tmp, where another user could take the name first).
Result<std::string> UserRuntimeDir();

// Opens `name` in the folder `dir_fd` for reading and writing without
// following a link and without blocking on a planted pipe, creating it
// (0600) when `create`. Anything but a regular file of this user with one
// link and no group or other permission bits is refused.
Result<int> OpenPrivateFileAt(int dir_fd, const std::string& name, bool create);
// Opens a folder for use with the *at calls, without following a link.
Result<int> OpenDir(const std::string& path);

// Starts `argv` (never through a shell) in `dir` ("" keeps ours). With
// `search_path` a bare program name is looked up in PATH. The child's
// standard output goes to `stdout_fd` when it is not -1. The child gets
// `env` ("NAME=value" entries) instead of ours when it is given. With
// `new_session` the child leads a session of its own.
Result<pid_t> Spawn(const std::vector<std::string>& argv, const std::string& dir,
                    bool search_path, int stdout_fd = -1, const std::vector<std::string>* env = nullptr,
                    bool new_session = false);
// Waits for the child; the exit code, or 128 + signal for a killed child.
Result<int> WaitChild(pid_t pid);
// The same, but a stop request ends the wait early with an error whose
// payload is LeftRunning (shell.h); the child is then handed to the reaper
// and goes on running.
Result<int> WaitChild(pid_t pid, std::stop_token stop);
// A descriptor that becomes readable when the process ends (pidfd_open), or
// -1 where the kernel has none.
int PidfdOpen(pid_t pid);
// Hands the child to the process's reaper, which collects it when it ends so
// that no zombie stays behind (see ChildReaper).
void ReapInBackground(pid_t pid);
// Runs `argv` from PATH and returns its standard output; "" on any failure.
std::string CaptureOutput(const std::vector<std::string>& argv);
// The full path of `program` in PATH, or "".
std::string FindInPath(const std::string& program);

// Whole file as text; an error when it cannot be read.
Result<std::string> ReadFileText(const std::string& path);
// The first line of a small file without its line end; "" when unreadable.
std::string ReadFirstLine(const std::string& path);
// Writes through a temporary file and a rename, so readers never see half.
// The file gets `mode` narrowed by the umask and never group or other write
// permission.
Error WriteFileAtomic(const std::string& path, const std::string& content, mode_t mode);

}  // namespace nubrix::platform
