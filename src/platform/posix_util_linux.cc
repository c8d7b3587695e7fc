#include "platform/posix_util_linux.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include "base/gofmt.h"
#include "platform/child_reaper_linux.h"
#include "platform/shell.h"

extern char** environ;

namespace nubrix::platform {

Error ErrnoError(const std::string& what, int code) {
  return Error(what + ": " + std::strerror(code), SystemError{code});
}

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string HomeDir() {
  std::string home = Getenv("HOME");
  if (!home.empty()) return home;
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

namespace {
std::string XdgDir(const char* var, const char* fallback) {
  std::string v = Getenv(var);
  // The base-directory rules ignore relative paths.
  if (!v.empty() && v[0] == '/') return v;
  return HomeDir() + "/" + fallback;
}
}  // namespace

std::string XdgConfigHome() { return XdgDir("XDG_CONFIG_HOME", ".config"); }
std::string XdgCacheHome() { return XdgDir("XDG_CACHE_HOME", ".cache"); }
std::string XdgDataHome() { return XdgDir("XDG_DATA_HOME", ".local/share"); }

std::string DesktopDir() {
  std::string out = CaptureOutput({"xdg-user-dir", "DESKTOP"});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // xdg-user-dir answers the home folder itself when no desktop is set up;
  // shortcuts do not belong there.
  if (!out.empty() && out[0] == '/' && out != HomeDir() && out != HomeDir() + "/") return out;
  return HomeDir() + "/Desktop";
}

Error EnsurePrivateDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return ErrnoError("mkdir " + path, errno);
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return ErrnoError("stat " + path, errno);
  if (!S_ISDIR(st.st_mode)) return Error(path + ": not a private folder");
  if (st.st_uid != ::geteuid()) return Error(path + ": owned by another user");
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
    return ErrnoError("chmod " + path, errno);
  }
  return {};
}

Result<std::string> UserRuntimeDir() {
  std::string base = Getenv("XDG_RUNTIME_DIR");
  struct stat st{};
  // A runtime folder that is named but missing (a stale variable after the
  // session ended) falls back like an unset one.
  // A folder there that is not private to us (taken by another user of a
  // shared runtime folder) falls back too, rather than stopping the agent.
  if (!base.empty() && base[0] == '/' && ::stat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::string dir = base + "/nubrix";
    if (!EnsurePrivateDir(dir)) return dir;
  }
  // The cache folder may not exist yet; what is made of it here is private.
  std::string cache = XdgCacheHome();
  for (size_t slash = cache.find('/', 1);; slash = cache.find('/', slash + 1)) {
    std::string part = cache.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return ErrnoError("mkdir " + part, errno);
    if (slash == std::string::npos) break;
  }
  std::string dir = cache + "/nubrix-runtime";
  if (Error err = EnsurePrivateDir(dir)) return err;
  return dir;
}

Result<int> OpenDir(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return ErrnoError("open " + path, errno);
  return fd;
}

Result<int> OpenPrivateFileAt(int dir_fd, const std::string& name, bool create) {
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
  int fd = ::openat(dir_fd, name.c_str(), flags, 0600);
  if (fd < 0) return ErrnoError("open " + name, errno);
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return ErrnoError("stat " + name, e);
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 || (st.st_mode & 077) != 0) {
    ::close(fd);
    return Error(name + ": not a private file of this user");
  }
  return fd;
}

Result<pid_t> Spawn(const std::vector<std::string>& argv, const std::string& dir, bool search_path,
                    int stdout_fd, const std::vector<std::string>* env, bool new_session) {
  if (argv.empty() || argv[0].empty()) return ErrnoError("spawn", ENOENT);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  if (env) {
    for (const std::string& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  char** child_env = env ? envp.data() : environ;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The agent ignores or handles some signals; children start with defaults.
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  int rc = search_path ? posix_spawnp(&pid, args[0], &actions, &attr, args.data(), child_env)
                       : posix_spawn(&pid, args[0], &actions, &attr, args.data(), child_env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return ErrnoError("spawn " + argv[0], rc);
  return pid;
}

Result<int> WaitChild(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return ErrnoError("waitpid", errno);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

int PidfdOpen(pid_t pid) {
  // Through the system call itself: not every C library declares it.
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

namespace {

// Waits for `pid` to end, for a stop (which writes to `wake`), or, without
// a pidfd, for the next look.
Result<int> WaitForEndOrStop(pid_t pid, const std::stop_token& stop, int pidfd, int wake) {
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255;
    if (r < 0 && errno != EINTR) return ErrnoError("waitpid", errno);
    if (stop.stop_requested()) {
      ReapInBackground(pid);
      return Error("stopped waiting for the program, which goes on running", LeftRunning{});
    }
    // Without a pidfd (kernels before 5.3) the end is looked for at a pace.
    pollfd fds[2] = {{wake, POLLIN, 0}, {pidfd, POLLIN, 0}};
    if (::poll(fds, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : 200) < 0 && errno != EINTR) {
      return ErrnoError("poll", errno);
    }
  }
}

}  // namespace

Result<int> WaitChild(pid_t pid, std::stop_token stop) {
  if (!stop.stop_possible()) return WaitChild(pid);
  const int pidfd = PidfdOpen(pid);
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  Result<int> result;
  {
    // The callback writes to `wake` on the stopping thread. Its destructor
    // waits for a callback that is running, so it must end before `wake`
    // is closed: a stop that came as the child ended would otherwise write
    // to whatever file had been given the number since.
    std::stop_callback on_stop(stop, [wake] {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
    });
    result = WaitForEndOrStop(pid, stop, pidfd, wake);
  }
  if (pidfd >= 0) ::close(pidfd);
  if (wake >= 0) ::close(wake);
  return result;
}

void ReapInBackground(pid_t pid) { ChildReaper::Get().Add(pid); }

std::string CaptureOutput(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "";
  auto [pid, err] = Spawn(argv, "", true, fds[1]);
  ::close(fds[1]);
  std::string out;
  if (!err) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      if (out.size() > (1 << 20)) break;
    }
  }
  ::close(fds[0]);
  if (err) return "";
  auto [code, werr] = WaitChild(pid);
  if (werr || code != 0) return "";
  return out;
}

std::string FindInPath(const std::string& program) {
  std::string path = Getenv("PATH");
  if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    std::string full = dir + "/" + program;
    struct stat st{};
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0) {
      return full;
    }
  }
  return "";
}

Result<std::string> ReadFileText(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("open " + path, errno);
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return ErrnoError("read " + path, e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return "";
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

Error WriteFileAtomic(const std::string& path, const std::string& content, mode_t mode) {
  std::string tmp = path + Sprintf(".%d.tmp", ::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return ErrnoError("open " + tmp, errno);
  size_t off = 0;
  while (off < content.size()) {
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return ErrnoError("write " + tmp, e);
    }
    off += static_cast<size_t>(n);
  }
  // The umask applies as it does to any file the user makes (a stricter one
  // is respected), and nobody but the owner may ever write the file: what
  // the desktop runs from these entries is the user's to choose.
  struct stat st{};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 022) != 0) ::fchmod(fd, st.st_mode & 07755);
  if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return ErrnoError("write " + path, e);
  }
  return {};
}

}  // namespace nubrix::platform
