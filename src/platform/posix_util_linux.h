// Small POSIX helpers shared by the Linux files of the platform layer.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/error.h"

namespace nubrix::platform {

// Payload of errors made from errno, so callers can map the cause.
struct SystemError {
  int code;
};
// `what: strerror(code)` with the SystemError payload.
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

// Makes sure `path` is a folder of this user that nobody else can enter
// (created with 0700 when missing). A symbolic link or another owner fails.
Error EnsurePrivateDir(const std::string& path);
// The agent's folder for locks and sockets: $XDG_RUNTIME_DIR/nubrix, or
// /tmp/nubrix-<uid> when no runtime folder is set.
Result<std::string> UserRuntimeDir();

// The POSIX shared memory name of the named block `name` for this user and
// runtime folder ("/name-<uid>-<hash>").
Result<std::string> SharedMemoryName(const std::string& name);

// Starts `argv` (never through a shell) in `dir` ("" keeps ours). With
// `search_path` a bare program name is looked up in PATH. The child's
// standard output goes to `stdout_fd` when it is not -1.
Result<pid_t> Spawn(const std::vector<std::string>& argv, const std::string& dir,
                    bool search_path, int stdout_fd = -1);
// Waits for the child; the exit code, or 128 + signal for a killed child.
Result<int> WaitChild(pid_t pid);
// Lets a detached thread collect the child so that no zombie stays behind.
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
Error WriteFileAtomic(const std::string& path, const std::string& content, mode_t mode);

}  // namespace nubrix::platform
