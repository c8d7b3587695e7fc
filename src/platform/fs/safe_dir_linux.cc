/*
 * Works below a folder by descriptor: a relative path is split, Walker opens the folder holding
 * the last element, and the system calls then act on that one name without following it. ParentOf
 * joins these steps for methods that work on an entry, while OpenDir and MakeDirs walk the whole
 * path. Existing files are opened through OpenExisting, which looks both before and after the
 * open. The walk uses openat2 where it works and one openat per element otherwise, a choice kept
 * in one flag for the whole process.
 */
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/sys_error.h"
#include "platform/fs/safe_dir.h"
#include "platform/fs/safe_dir_path.h"

namespace nubrix::platform {
namespace {

using internal::SplitRelative;

// Whether the kernel has openat2 (5.6 and later); learnt on first use.
std::atomic<bool> g_have_openat2{true};

// A folder descriptor that may or may not be ours to close.
class DirRef {
 public:
  DirRef() = default;
  DirRef(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~DirRef() {
    if (owned_ && fd_ >= 0) ::close(fd_);
  }
  DirRef(DirRef&& o) noexcept : fd_(o.fd_), owned_(o.owned_) { o.fd_ = -1; }
  DirRef& operator=(DirRef&& o) noexcept {
    if (this != &o) {
      if (owned_ && fd_ >= 0) ::close(fd_);
      fd_ = o.fd_;
      owned_ = o.owned_;
      o.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  // The caller takes over closing the descriptor; with fd_ at -1 the destructor leaves it alone.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  bool owned() const { return owned_; }

 private:
  int fd_ = -1;
  bool owned_ = false;
};

std::string Join(const std::vector<std::string>& elems, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += '/';
    out += elems[i];
  }
  return out;
}

// One element below `dir`, as a folder, without following a link. A link
// reads as ELOOP whichever way the kernel words it.
int OpenDirElement(int dir, const std::string& name) {
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // With O_DIRECTORY and O_NOFOLLOW together, a link can fail with ENOTDIR just as a plain file
  // does, so a look at the name tells them apart. The other branch sets errno again because
  // fstatat may have changed it.
  if (fd < 0 && errno == ENOTDIR) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
    else errno = ENOTDIR;
  }
  return fd;
}

// The folder made of the first `n` elements, in one call where the kernel
// can refuse links on the whole way itself.
int OpenBeneath(int root, const std::vector<std::string>& elems, size_t n) {
  // -2 tells the caller to walk by itself; -1 is a real failure with errno set.
  if (!g_have_openat2.load(std::memory_order_relaxed)) return -2;
  struct open_how how {};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  std::string rel = Join(elems, n);
  long fd;
  do {
    fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == E2BIG)) {
    // No openat2 here (or a sandbox refusing it): walk element by element.
    g_have_openat2.store(false, std::memory_order_relaxed);
    return -2;
  }
  return static_cast<int>(fd);
}

// Keeps the root path by reference, so it must not outlive that string; it is made as a temporary
// for a single walk. The root descriptor is borrowed and never closed here.
class Walker {
 public:
  Walker(int root, const std::string& root_path) : root_(root), root_path_(root_path) {}

  // The folder of the first `n` elements of `elems`; `create` makes the
  // missing ones.
  Result<DirRef> Dir(const std::vector<std::string>& elems, size_t n, bool create) const {
    // The parent of a path with one element is the root itself, lent and not to be closed.
    if (n == 0) return DirRef(root_, false);
    int fd = OpenBeneath(root_, elems, n);
    if (fd >= 0) return DirRef(fd, true);
    // With `create`, ENOENT is not yet a failure: openat2 does not say which element is missing,
    // so the walk below starts again from the root. For "a/b/c" with only a present, it opens a,
    // then makes and opens b and c. A result of -2 takes the same walk.
    if (fd == -1 && !(create && errno == ENOENT)) return Fail("open", elems, n, errno);
    DirRef cur(root_, false);
    for (size_t i = 0; i < n; ++i) {
      int next = OpenDirElement(cur.get(), elems[i]);
      if (next < 0 && errno == ENOENT && create) {
        // EEXIST means somebody else made the name in between; the open that follows finds out
        // whether it is a folder.
        if (::mkdirat(cur.get(), elems[i].c_str(), 0775) != 0 && errno != EEXIST) {
          return Fail("mkdir", elems, i + 1, errno);
        }
        next = OpenDirElement(cur.get(), elems[i]);
      }
      if (next < 0) return Fail("open", elems, i + 1, errno);
      // Closes the previous folder unless it is the root, so the walk holds at most two
      // descriptors of its own.
      cur = DirRef(next, true);
    }
    return cur;
  }

  Error Fail(const char* op, const std::vector<std::string>& elems, size_t n, int code) const {
    return MakeSysError(op, root_path_ + "/" + Join(elems, n), code);
  }

 private:
  int root_;
  const std::string& root_path_;
};

// The parent folder of `rel` and the last element's name.
struct Parent {
  DirRef dir;
  std::string name;
};

Result<Parent> ParentOf(int root, const std::string& root_path, std::string_view rel, bool create) {
  auto [elems, err] = SplitRelative(rel);
  if (err) return Error("open " + root_path + "/" + std::string(rel) + ": " + err.Text());
  // SplitRelative gives at least one element, so size() - 1 and back() are valid. For "a/b/c" the
  // walk covers a and b, and c is left as the name; `create` makes a and b but never c.
  auto [dir, derr] = Walker(root, root_path).Dir(elems, elems.size() - 1, create);
  if (derr) return derr;
  return Parent{std::move(dir), elems.back()};
}

Error NotRegular(const std::string& path) {
  return Error("open " + path + ": not a regular file", NotRegularFileError{});
}

// Opens `name` below `dir` as a regular file with one link, after a look
// that does not open it (so a pipe or device is never opened). `info`, when
// given, gets what the open file is.
Result<File> OpenExisting(int dir, const std::string& name, int access, const std::string& path,
                          EntryInfo* info = nullptr) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return MakeSysError("open", path, errno);
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return NotRegular(path);
  int fd;
  do {
    // O_NONBLOCK keeps the open from hanging if a pipe has taken the name since the look. A pipe
    // without a reader then fails a write open with ENXIO, and a link fails with ELOOP.
    fd = ::openat(dir, name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENXIO) return NotRegular(path);
    return MakeSysError("open", path, errno);
  }
  // Swapped between the look and the open: checked again on what we hold.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    return NotRegular(path);
  }
  // Blocking again for writes; reads of a regular file never wait anyway,
  // so a reader saves the call.
  if (access != O_RDONLY) ::fcntl(fd, F_SETFL, 0);
  // `st` now holds the fstat of the open descriptor, not the earlier look, so the size belongs to
  // the very file being returned.
  if (info) {
    info->kind = EntryInfo::kFile;
    info->size = static_cast<uint64_t>(st.st_size);
    info->links = static_cast<uint64_t>(st.st_nlink);
  }
  return File::FromHandle(fd, path);
}

// Follows links on the way. "/a/b" makes "/a" and then "/a/b"; starting at 1 keeps the leading '/'
// from giving an empty prefix. A file in place of a parent passes here as EEXIST and makes the
// next mkdir fail with ENOTDIR.
Error MkdirAll(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? Error() : MakeSysError("mkdir", path, ENOTDIR);
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string prefix = path.substr(0, i);
    if (::mkdir(prefix.c_str(), 0775) != 0 && errno != EEXIST) return MakeSysError("mkdir", prefix, errno);
  }
  return {};
}

}  // namespace

namespace internal {
// Overrides what was learnt, so either way of walking can be chosen. After `true`, a kernel
// without openat2 turns the flag off again at the next walk.
void UseOpenat2(bool use) { g_have_openat2.store(use); }
}  // namespace internal

Result<SafeDir> SafeDir::Open(const std::string& path) {
  if (path.empty()) return Error("open: empty path");
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Saved at once, since lstat may overwrite errno. As in OpenDirElement, a link is reported as
    // ELOOP instead of ENOTDIR.
    int code = errno;
    struct stat st;
    if (code == ENOTDIR && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) code = ELOOP;
    return MakeSysError("open", path, code);
  }
  return SafeDir(fd, path);
}

Result<SafeDir> SafeDir::Create(const std::string& path) {
  if (path.empty()) return Error("mkdir: empty path");
  if (Error err = MkdirAll(path)) return err;
  return Open(path);
}

Result<SafeDir> SafeDir::OpenDir(std::string_view rel) const {
  auto [elems, err] = SplitRelative(rel);
  if (err) return Error("open " + Describe(rel) + ": " + err.Text());
  auto [dir, derr] = Walker(static_cast<int>(fd_), path_).Dir(elems, elems.size(), false);
  if (derr) return derr;
  int fd = dir.owned() ? dir.release() : ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
  return SafeDir(fd, Describe(rel));
}

Result<SafeDir> SafeDir::MakeDirs(std::string_view rel) const {
  auto [elems, err] = SplitRelative(rel);
  if (err) return Error("mkdir " + Describe(rel) + ": " + err.Text());
  auto [dir, derr] = Walker(static_cast<int>(fd_), path_).Dir(elems, elems.size(), true);
  if (derr) return derr;
  int fd = dir.owned() ? dir.release() : ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
  return SafeDir(fd, Describe(rel));
}

Result<EntryInfo> SafeDir::Stat(std::string_view rel) const {
  auto [p, err] = ParentOf(static_cast<int>(fd_), path_, rel, false);
  if (err) return err;
  struct stat st;
  if (::fstatat(p.dir.get(), p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return MakeSysError("stat", Describe(rel), errno);
  }
  EntryInfo info;
  info.kind = S_ISREG(st.st_mode)   ? EntryInfo::kFile
              : S_ISDIR(st.st_mode) ? EntryInfo::kDir
              : S_ISLNK(st.st_mode) ? EntryInfo::kLink
                                    : EntryInfo::kOther;
  info.size = static_cast<uint64_t>(st.st_size);
  info.links = static_cast<uint64_t>(st.st_nlink);
  return info;
}

Result<File> SafeDir::OpenRead(std::string_view rel) const {
  auto [p, err] = ParentOf(static_cast<int>(fd_), path_, rel, false);
  if (err) return err;
  return OpenExisting(p.dir.get(), p.name, O_RDONLY, Describe(rel));
}

Result<File> SafeDir::OpenRead(std::string_view rel, EntryInfo* info) const {
  auto [p, err] = ParentOf(static_cast<int>(fd_), path_, rel, false);
  if (err) return err;
  return OpenExisting(p.dir.get(), p.name, O_RDONLY, Describe(rel), info);
}

Result<File> SafeDir::OpenWrite(std::string_view rel) const {
  auto [p, err] = ParentOf(static_cast<int>(fd_), path_, rel, false);
  if (err) return err;
  return OpenExisting(p.dir.get(), p.name, O_WRONLY, Describe(rel));
}

Result<File> SafeDir::CreateOrTruncate(std::string_view rel) const {
  auto [p, err] = ParentOf(static_cast<int>(fd_), path_, rel, true);
  if (err) return err;
  const std::string path = Describe(rel);
  const int dir = p.dir.get();
  const char* name = p.name.c_str();
  // Someone racing us could keep swapping the entry; a few rounds are
  // enough for any honest change.
  for (int attempt = 0; attempt < 4; ++attempt) {
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) return MakeSysError("open", path, EISDIR);
      if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
        auto [f, oerr] = OpenExisting(dir, p.name, O_WRONLY, path);
        if (!oerr) {
          // Emptied only now that OpenExisting has checked the open file: O_TRUNC in the open
          // itself would already have emptied a hard-linked file swapped in after the look.
          if (Error terr = f.Truncate(0)) return terr;
          return std::move(f);
        }
        // The entry changed after the look. If it is gone, the next round creates it; if it is no
        // longer a plain file, its name is dropped first. Other errors, such as a denied
        // permission, end the call.
        if (!oerr.Is<NotRegularFileError>() && !IsNotFound(oerr)) return oerr;
        if (oerr.Is<NotRegularFileError>() && ::unlinkat(dir, name, 0) != 0 && errno != ENOENT) {
          return MakeSysError("remove", path, errno);
        }
        continue;
      }
      // A link, pipe, device or a file shared with another name: drop our
      // name for it and make a file of our own.
      if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) return MakeSysError("remove", path, errno);
    } else if (errno != ENOENT) {
      return MakeSysError("open", path, errno);
    }
    int fd;
    do {
      // O_EXCL ensures that the file is a new one. If the name has appeared again since, EEXIST
      // sends the loop round for another look.
      fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return File::FromHandle(fd, path);
    if (errno != EEXIST) return MakeSysError("open", path, errno);
  }
  return MakeSysError("open", path, EEXIST);
}

Error SafeDir::Remove(std::string_view rel) const {
  auto [p, err] = ParentOf(static_cast<int>(fd_), path_, rel, false);
  if (err) return err;
  if (::unlinkat(p.dir.get(), p.name.c_str(), 0) == 0) return {};
  int code = errno;
  // Linux answers EISDIR when a folder is unlinked like a file, so only then is it removed as a
  // folder, which fails unless it is empty.
  if (code == EISDIR) {
    if (::unlinkat(p.dir.get(), p.name.c_str(), AT_REMOVEDIR) == 0) return {};
    code = errno;
  }
  return MakeSysError("remove", Describe(rel), code);
}

Error SafeDir::Rename(std::string_view from, std::string_view to) const {
  auto [a, aerr] = ParentOf(static_cast<int>(fd_), path_, from, false);
  if (aerr) return aerr;
  // The folder that is to hold `to` must exist already: nothing is created here, unlike in
  // CreateOrTruncate.
  auto [b, berr] = ParentOf(static_cast<int>(fd_), path_, to, false);
  if (berr) return berr;
  if (::renameat(a.dir.get(), a.name.c_str(), b.dir.get(), b.name.c_str()) != 0) {
    return MakeSysError("rename", Describe(from), errno);
  }
  return {};
}

Error SafeDir::SetTimes(std::string_view rel, int64_t unix_seconds) const {
  auto [p, err] = ParentOf(static_cast<int>(fd_), path_, rel, false);
  if (err) return err;
  struct timespec ts[2];
  // Index 0 is the access time and index 1 the modification time.
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(unix_seconds);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  if (::utimensat(p.dir.get(), p.name.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) {
    return MakeSysError("chtimes", Describe(rel), errno);
  }
  return {};
}

}  // namespace nubrix::platform
