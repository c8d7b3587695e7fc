#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/posix_util_linux.h"
#include "platform/relaunch.h"

extern char** environ;

namespace nubrix::platform {

const std::string_view kExecutableSuffix = "";

namespace {

constexpr char kPredecessorVar[] = "NUBRIX_UPDATE_PREDECESSOR";
constexpr auto kWaitSlice = std::chrono::milliseconds(100);

Error SyncPath(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("open " + path, errno);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return ErrnoError("fsync " + path, err);
  return {};
}

std::string ParentDir(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Error ReplaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return ErrnoError("rename " + from, errno);
  // The rename itself must survive a power cut, or the old name could come
  // back pointing at nothing.
  IgnoreError(SyncPath(ParentDir(to), O_DIRECTORY), "the rename is done; only its durability is at stake");
  return {};
}

Result<File> CreateExecutableFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return ErrnoError("remove " + path, errno);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (fd < 0) return ErrnoError("open " + path, errno);
  return File::FromHandle(fd, path);
}

Error SyncFile(const std::string& path) { return SyncPath(path, O_NOFOLLOW); }

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

Error StartSuccessor(const std::string& file, const std::string& directory,
                     const std::vector<std::string>& arguments) {
  // Appended rather than built with operator+: GCC 12 reports a false
  // -Warray-bounds on a string constructed from the array and then added to.
  std::string prefix = kPredecessorVar;
  prefix += '=';
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
  }
  env.push_back(prefix + std::to_string(::getpid()));
  std::vector<std::string> argv = {file};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto [pid, err] = Spawn(argv, directory, false, -1, &env);
  if (err) return err;
  ReapInBackground(pid);
  return {};
}

std::optional<uint32_t> PredecessorPid() {
  std::string text = Getenv(kPredecessorVar);
  uint32_t pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size() || pid == 0) return std::nullopt;
  return pid;
}

bool WaitProcessGone(uint32_t pid, std::chrono::milliseconds timeout, std::stop_token st) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A pidfd turns readable when the process ends, even when it is nobody's
  // child here and its parent has not collected it yet.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0 && errno == ESRCH) return true;
  for (;;) {
    if (st.stop_requested()) break;
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(kWaitSlice.count())) > 0) {
        ::close(fd);
        return true;
      }
    } else {
      // Kernels without pidfds: a signal-less probe.
      if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
      ::usleep(static_cast<useconds_t>(std::chrono::microseconds(kWaitSlice).count()));
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  if (fd >= 0) ::close(fd);
  return false;
}

}  // namespace nubrix::platform
