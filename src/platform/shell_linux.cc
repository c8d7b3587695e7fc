#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "log/log.h"
#include "platform/command_line.h"
#include "platform/locale_linux.h"
#include "platform/posix_util_linux.h"
#include "platform/shell.h"

namespace nubrix::platform {
namespace {

// The shell's outcome for a failed start, by the cause the kernel gave.
Error StartError(const Error& err) {
  const SystemError* sys = err.As<SystemError>();
  if (!sys) return err;
  switch (sys->code) {
    case ENOENT: return ShellResultError(2);
    case ENOTDIR: return ShellResultError(3);
    case EACCES:
    case EPERM: return ShellResultError(5);
    case ENOMEM:
    case E2BIG: return ShellResultError(8);
    case ENOEXEC:
    case ELIBBAD: return ShellResultError(11);
    case ETXTBSY: return ShellResultError(26);
    default: return err;
  }
}

bool IsDir(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<pid_t> StartProgram(const std::string& file, const std::string& directory,
                           std::vector<std::string> args) {
  if (!directory.empty() && !IsDir(directory)) return ShellResultError(3);
  args.insert(args.begin(), file);
  // Games and the programs around them live on their own, as they do on
  // Windows: a Ctrl-C in the agent's terminal or a signal to its process
  // group must not end them.
  auto [pid, err] = Spawn(args, directory, file.find('/') == std::string::npos, -1, nullptr,
                          /*new_session=*/true);
  if (err) return StartError(err);
  return pid;
}

std::string ExeName(const std::string& pid_dir) {
  char buf[4096];
  ssize_t n = ::readlink((pid_dir + "/exe").c_str(), buf, sizeof buf - 1);
  std::string path;
  if (n > 0) {
    path.assign(buf, static_cast<size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  } else {
    // Processes of other users hide their executable link; their first
    // argument is the best name left.
    auto [cmdline, err] = ReadFileText(pid_dir + "/cmdline");
    if (err) return "";
    path = cmdline.substr(0, cmdline.find('\0'));
  }
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Error ShellExecuteAndWait(WindowHandle, const std::string& verb, const std::string& file,
                          const std::string& parameters, const std::string& directory, int,
                          const OnStart& on_start, const OnExit& on_exit, std::stop_token stop) {
  std::vector<std::string> args = SplitCommandLine(parameters);
  std::string program = file;
  if (verb == "runas") {
    std::string pkexec = FindInPath("pkexec");
    if (pkexec.empty()) return Error("cannot run as administrator: pkexec is not installed");
    std::string target = file;
    if (target.find('/') == std::string::npos) {
      target = FindInPath(file);
      if (target.empty()) return ShellResultError(2);
    } else if (target[0] != '/' && !directory.empty()) {
      target = directory + "/" + target;
    }
    args.insert(args.begin(), target);
    program = pkexec;
  } else if (!verb.empty() && verb != "open") {
    return ShellResultError(31);
  }

  auto [pid, err] = StartProgram(program, directory, std::move(args));
  if (err) return err;
  if (on_start) on_start(pid);
  auto [code, werr] = WaitChild(pid, stop);
  if (werr) {
    if (werr.Is<LeftRunning>() && on_start) on_start(0);
    return werr;
  }
  if (on_exit) on_exit(static_cast<uint32_t>(code));
  return {};
}

Error Run(const std::string& file, const std::string& directory, const std::vector<std::string>& arguments) {
  auto [pid, err] = StartProgram(file, directory, arguments);
  if (err) return err;
  ReapInBackground(pid);
  return {};
}

Error OpenFolder(const std::string& path) {
  if (!IsDir(path)) return ShellResultError(2);
  std::string abs = std::filesystem::absolute(path).string();
  auto [pid, err] = Spawn({"xdg-open", abs}, "", true);
  if (err) return ShellResultError(31);
  ReapInBackground(pid);
  return {};
}

void OpenUrl(const std::string& url) {
  // Starting the opener does not wait for it (posix_spawn returns once the
  // program runs), so the caller is never held up; the reaper collects it.
  if (!IsWebUrl(url)) {
    log::Error("Fail open url: %v", Error("only http and https URLs are opened"));
    return;
  }
  auto [pid, err] = Spawn({"xdg-open", url}, "", true);
  if (err) {
    log::Error("Fail open url: %v", err);
    return;
  }
  ReapInBackground(pid);
}

Error MinimizeAllWindows() {
  // The "show desktop" request of EWMH window managers, where a desktop
  // session and the tool to send it exist.
  if (Getenv("DISPLAY").empty() && Getenv("WAYLAND_DISPLAY").empty()) return Error("window not found");
  if (FindInPath("wmctrl").empty()) return Error("window not found");
  auto [pid, err] = Spawn({"wmctrl", "-k", "on"}, "", true);
  if (err) return Error("window not found");
  auto [code, werr] = WaitChild(pid);
  if (werr || code != 0) return Error("window not found");
  return {};
}

std::string GetUserDefaultLocaleName() { return LocaleNameFromPosix(PosixUserLocale()); }

Result<std::vector<uint32_t>> SearchProcessesIdByName(const std::string& name) {
  DIR* d = ::opendir("/proc");
  if (!d) {
    Error err = ErrnoError("open /proc", errno);
    log::Error("Search process error(1): %v", err);
    return err;
  }
  std::vector<uint32_t> pids;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    unsigned long pid = std::strtoul(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0') continue;
    pids.push_back(static_cast<uint32_t>(pid));
  }
  ::closedir(d);
  std::sort(pids.begin(), pids.end());
  std::vector<uint32_t> found;
  for (uint32_t pid : pids) {
    if (ExeName("/proc/" + std::to_string(pid)) == name) {
      log::Debug("Found %s", name);
      found.push_back(pid);
    }
  }
  return found;
}

Result<bool> IsProcessesExecuted(const std::string& name, uint32_t pid) {
  std::string dir = "/proc/" + std::to_string(pid);
  if (!IsDir(dir)) return false;
  return ExeName(dir) == name;
}

Error MakeProgramRunnable(const std::string& path) {
  // O_NONBLOCK: a planted pipe must not hold the launch up.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP) return {};  // the start reports it in the shell's words
    return ErrnoError("open " + path, errno);
  }
  struct stat st{};
  Error err;
  if (::fstat(fd, &st) != 0) {
    err = ErrnoError("stat " + path, errno);
  } else if (S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) == 0) {
    mode_t mode = (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2);
    if (::fchmod(fd, mode) != 0) err = ErrnoError("chmod " + path, errno);
  }
  ::close(fd);
  return err;
}

}  // namespace nubrix::platform
