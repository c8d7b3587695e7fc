// Windows has no permission bits to honour, so the standard library's
// file-system calls do the whole job here; paths are UTF-8 and converted to
// the system's wide form.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "log/log.h"
#include "tools/files.h"
#include "base/u8path.h"

namespace nubrix::tools {
namespace {

namespace fs = std::filesystem;

Error FsError(std::string_view op, const std::string& path, const std::error_code& ec) {
  return Error(std::string(op) + " " + path + ": " + ec.message());
}

bool NotFound(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory;
}

std::string StripTrailingSeparators(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\') && path[path.size() - 2] != ':') {
    path.pop_back();
  }
  return path;
}

class TreeCopier {
 public:
  TreeCopier(std::string src, std::string dst, bool overwrite)
      : src_(StripTrailingSeparators(std::move(src))), dst_(std::move(dst)), overwrite_(overwrite) {}

  Error Run() {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(U8Path(src_), ec);
    if (ec) return {};  // nothing to copy
    return Visit(U8Path(src_), st);
  }

 private:
  Error Visit(const fs::path& p, const fs::file_status& st) {
    const std::string path = PathString(p);
    if (path != src_) {
      if (!path.starts_with(src_)) return Error("Invalid prefix in " + path);
      std::string rel = path.substr(std::min(path.size(), src_.size() + 1));
      std::string target = PathString(U8Path(dst_) / U8Path(rel));
      if (fs::is_directory(st)) {
        if (Error err = CreateDir(target)) return err;
      } else if (fs::is_regular_file(st)) {
        std::error_code ec;
        bool exists = fs::exists(U8Path(target), ec) || (ec && !NotFound(ec));
        if (overwrite_ || !exists) {
          log::Debug("Copy file %s -> %s", path, target);
          if (Error err = CopyFile(path, target).err) return err;
        }
        return {};
      } else {
        return {};
      }
    }
    if (!fs::is_directory(st)) return {};
    std::error_code ec;
    std::vector<fs::path> children;
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
    if (ec) return {};  // unreadable: skipped
    std::sort(children.begin(), children.end());
    for (const fs::path& child : children) {
      std::error_code cec;
      fs::file_status cst = fs::symlink_status(child, cec);
      if (cec) continue;
      if (Error err = Visit(child, cst)) return err;
    }
    return {};
  }

  std::string src_, dst_;
  bool overwrite_;
};

}  // namespace

bool ExistsDir(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(U8Path(path), ec);
}

bool ExistsFile(const std::string& path) {
  std::error_code ec;
  fs::file_status st = fs::status(U8Path(path), ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

Error CreateDir(const std::string& path) {
  std::error_code ec;
  (void)fs::status(U8Path(path), ec);
  if (!NotFound(ec)) return {};
  fs::create_directories(U8Path(path), ec);
  return ec ? FsError("mkdir", path, ec) : Error();
}

Error CheckOrCreateDir(const std::string& path) {
  if (path.empty()) return Error("empty path");
  std::error_code ec;
  fs::file_status st = fs::status(U8Path(path), ec);
  if (ec) {
    if (!NotFound(ec)) return FsError("stat", path, ec);
    fs::create_directory(U8Path(path), ec);
    return ec ? FsError("mkdir", path, ec) : Error();
  }
  if (fs::is_directory(st)) return {};
  return Error("not is dir");
}

Error CopyDir(const std::string& src, const std::string& dst) { return TreeCopier(src, dst, true).Run(); }

Error CopyDirNoOver(const std::string& src, const std::string& dst) { return TreeCopier(src, dst, false).Run(); }

Result<int64_t> CopyFile(const std::string& src, const std::string& dst) {
  std::ifstream in(U8Path(src), std::ios::binary);
  if (!in) return Error("open " + src + ": cannot open file");
  std::ofstream out(U8Path(dst), std::ios::binary | std::ios::trunc);
  if (!out) return Error("open " + dst + ": cannot create file");
  std::vector<char> buf(1 << 20);
  int64_t total = 0;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize n = in.gcount();
    if (n <= 0) break;
    out.write(buf.data(), n);
    if (!out) return {total, Error("write " + dst + ": failed")};
    total += n;
  }
  if (in.bad()) return {total, Error("read " + src + ": failed")};
  out.close();
  if (!out) return {total, Error("close " + dst + ": failed")};
  return total;
}

}  // namespace nubrix::tools
