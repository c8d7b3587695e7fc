// Windows has no permission bits to honour, so the standard library's
// file-system calls do most of the job here; paths are UTF-8 and converted
// to the system's wide form. Copies use the Win32 calls, so that a full
// disk arrives with its code (SysError) like everywhere else.
#include <windows.h>
// windows.h maps CopyFile to CopyFileW; this file defines the tools
// function of that name, which callers without windows.h call.
#undef CopyFile

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "log/log.h"
#include "tools/files.h"
#include "base/sys_error.h"
#include "base/u8path.h"

namespace nubrix::tools {
namespace {

namespace fs = std::filesystem;

Error LastError(std::string_view op, const std::string& path) {
  return MakeSysError(op, path, static_cast<int>(GetLastError()));
}

// Closes a handle when it goes out of scope.
struct HandleCloser {
  HANDLE h;
  ~HandleCloser() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// The form of `path` Windows takes past MAX_PATH (260 characters) whatever
// the system's long-path setting: absolute, behind "\\?\" ("\\?\UNC\"
// for a share). GetFullPathNameW resolves "." and ".." first, which the
// prefix would no longer do.
std::wstring LongPath(const std::string& path) {
  std::wstring w = U8Path(path).wstring();
  std::replace(w.begin(), w.end(), L'/', L'\\');
  if (w.empty() || w.starts_with(L"\\\\?\\")) return w;
  std::wstring full(w.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(w.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return w;  // the call that uses it reports the fault
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.assign(n + 1, L'\0');
  }
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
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
  return ec ? MakeSysError("mkdir", path, ec) : Error();
}

Error CheckOrCreateDir(const std::string& path) {
  if (path.empty()) return Error("empty path");
  std::error_code ec;
  fs::file_status st = fs::status(U8Path(path), ec);
  if (ec) {
    if (!NotFound(ec)) return MakeSysError("stat", path, ec);
    fs::create_directory(U8Path(path), ec);
    return ec ? MakeSysError("mkdir", path, ec) : Error();
  }
  if (fs::is_directory(st)) return {};
  return Error("not is dir");
}

Error CopyDir(const std::string& src, const std::string& dst) { return TreeCopier(src, dst, true).Run(); }

Error CopyDirNoOver(const std::string& src, const std::string& dst) { return TreeCopier(src, dst, false).Run(); }

Result<int64_t> CopyFile(const std::string& src, const std::string& dst) {
  HandleCloser in{CreateFileW(LongPath(src).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
  if (in.h == INVALID_HANDLE_VALUE) return LastError("open", src);
  HandleCloser out{CreateFileW(LongPath(dst).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr)};
  if (out.h == INVALID_HANDLE_VALUE) return LastError("open", dst);
  std::vector<char> buf(1 << 20);
  int64_t total = 0;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(in.h, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
      return {total, LastError("read", src)};
    }
    if (n == 0) break;
    for (DWORD off = 0; off < n;) {
      DWORD w = 0;
      if (!WriteFile(out.h, buf.data() + off, n - off, &w, nullptr)) return {total, LastError("write", dst)};
      off += w;
      total += w;
    }
  }
  HANDLE h = out.h;
  out.h = INVALID_HANDLE_VALUE;
  // A failed close can be the first sign of a full disk.
  if (!CloseHandle(h)) return {total, LastError("close", dst)};
  return total;
}

}  // namespace nubrix::tools
