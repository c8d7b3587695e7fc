/*
 * Answers path questions, makes folders and copies files with plain POSIX calls, turning errno
 * into the returned errors. Both tree copies run the same walker and differ only in its overwrite
 * flag: it goes depth first, asks for each subfolder before descending into it, and hands regular
 * files to CopyFile. The walk examines entries with lstat and so does not follow links, while the
 * public checks use stat, which does.
 */
#include "tools/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "log/log.h"
#include "base/gofmt.h"
#include "base/sys_error.h"

namespace nubrix::tools {
namespace {

// mkdir -p with 0775 at every level it creates.
Error MkdirAll(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return MakeSysError("mkdir", path, ENOTDIR);
  }
  // Trailing slashes are passed over to find the parent: for "/a/b/" end is 3 and slash is 2, so
  // "/a" is made first. A bare "games" or a top-level "/a" needs no parent made.
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return {};  // "/" or only slashes
  size_t slash = path.find_last_of('/', end);
  if (slash != std::string::npos && slash > 0) {
    std::string parent = path.substr(0, slash);
    if (Error err = MkdirAll(parent)) return err;
  }
  if (mkdir(path.c_str(), 0775) != 0) {
    // Saved because the stat below may overwrite errno, and the caller needs mkdir's reason.
    int e = errno;
    // Someone else may have made it meanwhile.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return MakeSysError("mkdir", path, e);
  }
  return {};
}

// Visit compares paths with src_ and cuts its length off them, so "/data/" must become "/data"; a
// lone "/" stays.
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string Join(const std::string& dir, const std::string& rel) {
  if (rel.empty()) return dir;
  if (!dir.empty() && dir.back() == '/') return dir + rel;
  return dir + "/" + rel;
}

// Entry names of a folder in lexical order; false when it cannot be listed.
bool SortedNames(const std::string& dir, std::vector<std::string>* names) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    // Following these would make the walk loop or climb out of the tree.
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names->emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(names->begin(), names->end());
  return true;
}

class TreeCopier {
 public:
  TreeCopier(std::string src, std::string dst, bool overwrite)
      : src_(StripTrailingSlashes(std::move(src))), dst_(std::move(dst)), overwrite_(overwrite) {}

  Error Run() {
    struct stat st{};
    if (lstat(src_.c_str(), &st) != 0) return {};  // nothing to copy
    return Visit(src_, st);
  }

 private:
  Error Visit(const std::string& path, const struct stat& st) {
    if (path != src_) {
      if (!path.starts_with(src_)) return Error("Invalid prefix in " + path);
      // With src_ "/data", "/data/maps/a.bin" is cut at 5 + 1 and leaves "maps/a.bin". A src_ of
      // "/" is itself the separator, so only 1 is cut.
      std::string rel = path.substr(std::min(path.size(), src_.size() + (src_ == "/" ? 0 : 1)));
      std::string target = Join(dst_, rel);
      if (S_ISDIR(st.st_mode)) {
        if (Error err = CreateDir(target)) return err;
      } else if (S_ISREG(st.st_mode)) {
        if (overwrite_ || !Exists(target)) {
          log::Debug("Copy file %s -> %s", path, target);
          if (Error err = CopyFile(path, target).err) return err;
        }
        return {};
      } else {
        return {};
      }
    }
    if (!S_ISDIR(st.st_mode)) return {};
    // The listing is read and closed before descending, so a deep tree does not hold one open
    // folder per level.
    std::vector<std::string> names;
    if (!SortedNames(path, &names)) return {};  // unreadable: skipped
    for (const std::string& name : names) {
      std::string child = Join(path, name);
      struct stat cst{};
      if (lstat(child.c_str(), &cst) != 0) continue;
      if (Error err = Visit(child, cst)) return err;
    }
    return {};
  }

  // Only ENOENT means absent. A dangling link, or a target that cannot be examined, counts as
  // existing, so a copy without overwrite leaves it alone.
  static bool Exists(const std::string& path) {
    struct stat st{};
    return !(lstat(path.c_str(), &st) != 0 && errno == ENOENT);
  }

  std::string src_, dst_;
  bool overwrite_;
};

}  // namespace

bool ExistsDir(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ExistsFile(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

Error CreateDir(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT) return MkdirAll(path);
  return {};
}

Error CheckOrCreateDir(const std::string& path) {
  if (path.empty()) return Error("empty path");
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) {
    int e = errno;
    if (e != ENOENT) return MakeSysError("stat", path, e);
    if (mkdir(path.c_str(), 0775) != 0) return MakeSysError("mkdir", path, errno);
    return {};
  }
  if (S_ISDIR(st.st_mode)) return {};
  return Error("not is dir");
}

Error CopyDir(const std::string& src, const std::string& dst) { return TreeCopier(src, dst, true).Run(); }

Error CopyDirNoOver(const std::string& src, const std::string& dst) { return TreeCopier(src, dst, false).Run(); }

Result<int64_t> CopyFile(const std::string& src, const std::string& dst) {
  int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return MakeSysError("open", src, errno);
  // The mode applies only to a file created here; an existing destination is emptied and keeps its
  // own bits.
  int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
  if (out < 0) {
    int e = errno;
    close(in);
    return MakeSysError("open", dst, e);
  }
  std::vector<char> buf(1 << 20);
  int64_t total = 0;
  Error err;
  while (!err) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = MakeSysError("read", src, errno);
      break;
    }
    if (n == 0) break;
    // write may take less than it was given: if 600000 of 1048576 bytes go out, the next call
    // starts at offset 600000 with 448576 left.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(out, buf.data() + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        err = MakeSysError("write", dst, errno);
        // Leaves only the inner loop; the err just set then ends the outer one.
        break;
      }
      off += w;
      total += w;
    }
  }
  close(in);
  // A failed close can be the first sign of a full disk; the copy did not
  // happen then.
  if (close(out) != 0 && !err) err = MakeSysError("close", dst, errno);
  return {total, err};
}

}  // namespace nubrix::tools
