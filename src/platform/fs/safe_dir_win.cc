// Windows has no "open relative to a handle" in its documented API, so the
// boundary is kept the other way round: every folder on the way is opened
// without following reparse points (links, junctions, mount points) and
// held open without delete sharing while the operation runs, so none of
// them can be swapped for a reparse point until it is done.
#include <windows.h>

#include <vector>

#include "base/sys_error.h"
#include "platform/fs/safe_dir.h"
#include "platform/fs/safe_dir_path.h"

namespace nubrix::platform {
namespace {

using internal::SplitRelative;

constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;  // no FILE_SHARE_DELETE: pinned while open
constexpr DWORD kNoFollow = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

Error Fail(const char* op, const std::string& path, DWORD code) {
  return MakeSysError(op, path, static_cast<int>(code));
}

std::wstring Long(const std::string& path) {
  std::wstring w;
  if (!path.empty()) {
    int n = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    w.resize(static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), w.data(), n);
  }
  for (wchar_t& c : w) {
    if (c == L'/') c = L'\\';
  }
  // Paths past MAX_PATH need the long form; it also turns off the
  // trimming of trailing dots and spaces, so a name means what it says.
  if (w.rfind(L"\\\\", 0) == 0) return w;
  return L"\\\\?\\" + w;
}

class Handles {
 public:
  ~Handles() {
    for (HANDLE h : hs_) CloseHandle(h);
  }
  void Add(HANDLE h) { hs_.push_back(h); }

 private:
  std::vector<HANDLE> hs_;
};

// The handle's information, or the system's error code (never 0) when it
// cannot be read; `info` is zeroed first, so a failure leaves nothing
// uninitialised behind for a caller to look at.
DWORD Inspect(HANDLE h, BY_HANDLE_FILE_INFORMATION* info) {
  *info = {};
  if (GetFileInformationByHandle(h, info)) return 0;
  const DWORD e = GetLastError();
  return e ? e : ERROR_GEN_FAILURE;
}

bool IsReparse(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Opens (and pins in `held`) each folder of `elems[0..n)` below `root`;
// `create` makes the missing ones. Returns the folder's path.
Result<std::string> Walk(const std::string& root, const std::vector<std::string>& elems, size_t n, bool create,
                         Handles* held) {
  std::string path = root;
  for (size_t i = 0; i < n; ++i) {
    path += "\\" + elems[i];
    std::wstring w = Long(path);
    HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, kShare, nullptr, OPEN_EXISTING, kNoFollow, nullptr);
    if (h == INVALID_HANDLE_VALUE && create &&
        (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)) {
      if (!CreateDirectoryW(w.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return Fail("mkdir", path, GetLastError());
      }
      h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, kShare, nullptr, OPEN_EXISTING, kNoFollow, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) return Fail("open", path, GetLastError());
    held->Add(h);
    BY_HANDLE_FILE_INFORMATION info;
    if (DWORD e = Inspect(h, &info)) return Fail("open", path, e);
    if (IsReparse(info)) return Fail("open", path, ERROR_CANT_RESOLVE_FILENAME);
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return Fail("open", path, ERROR_DIRECTORY);
  }
  return path;
}

struct Target {
  std::string path;  // full path of the last element
  Handles held;      // its folders, pinned
};

Error Locate(const std::string& root, std::string_view rel, bool create, Target* t) {
  auto [elems, err] = SplitRelative(rel);
  if (err) return Error("open " + root + "\\" + std::string(rel) + ": " + err.Text());
  auto [dir, derr] = Walk(root, elems, elems.size() - 1, create, &t->held);
  if (derr) return derr;
  t->path = dir + "\\" + elems.back();
  return {};
}

Error NotRegular(const std::string& path) {
  return Error("open " + path + ": not a regular file", NotRegularFileError{});
}

// Opens an existing plain file (no reparse point, one link).
Result<File> OpenPlain(const std::string& path, DWORD access) {
  HANDLE h = CreateFileW(Long(path).c_str(), access, kShare | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_ACCESS_DENIED) {
      DWORD attrs = GetFileAttributesW(Long(path).c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return NotRegular(path);
    }
    return Fail("open", path, GetLastError());
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (DWORD e = Inspect(h, &info)) {
    CloseHandle(h);
    return Fail("open", path, e);
  }
  if (IsReparse(info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || info.nNumberOfLinks != 1 ||
      GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return NotRegular(path);
  }
  return File::FromHandle(reinterpret_cast<intptr_t>(h), path);
}

// Deletes the entry itself (a reparse point, not what it points to).
Error DeleteEntry(const std::string& path) {
  HANDLE h = CreateFileW(Long(path).c_str(), DELETE, kShare | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, kNoFollow,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail("remove", path, GetLastError());
  FILE_DISPOSITION_INFO d{TRUE};
  BOOL ok = SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d);
  DWORD code = GetLastError();
  CloseHandle(h);
  if (!ok) return Fail("remove", path, code);
  return {};
}

Error MkdirAll(const std::string& path) {
  std::wstring w = Long(path);
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) return {};
  for (size_t i = 4; i <= w.size(); ++i) {
    if (i != w.size() && w[i] != L'\\') continue;
    std::wstring prefix = w.substr(0, i);
    if (prefix.size() <= 7 && prefix.back() == L':') continue;  // \\?\C:
    if (!CreateDirectoryW(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return Fail("mkdir", path, GetLastError());
    }
  }
  return {};
}

}  // namespace

namespace internal {
void UseOpenat2(bool) {}
}  // namespace internal

Result<SafeDir> SafeDir::Open(const std::string& path) {
  if (path.empty()) return Error("open: empty path");
  HANDLE h = CreateFileW(Long(path).c_str(), FILE_READ_ATTRIBUTES, kShare, nullptr, OPEN_EXISTING, kNoFollow, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail("open", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (DWORD e = Inspect(h, &info)) {
    CloseHandle(h);
    return Fail("open", path, e);
  }
  if (IsReparse(info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return Fail("open", path, IsReparse(info) ? ERROR_CANT_RESOLVE_FILENAME : ERROR_DIRECTORY);
  }
  std::string p = path;
  while (p.size() > 3 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  return SafeDir(reinterpret_cast<intptr_t>(h), p);
}

Result<SafeDir> SafeDir::Create(const std::string& path) {
  if (path.empty()) return Error("mkdir: empty path");
  if (Error err = MkdirAll(path)) return err;
  return Open(path);
}

Result<SafeDir> SafeDir::OpenDir(std::string_view rel) const {
  auto [elems, err] = SplitRelative(rel);
  if (err) return Error("open " + Describe(rel) + ": " + err.Text());
  Handles held;
  auto [path, werr] = Walk(path_, elems, elems.size(), false, &held);
  if (werr) return werr;
  return Open(path);
}

Result<SafeDir> SafeDir::MakeDirs(std::string_view rel) const {
  auto [elems, err] = SplitRelative(rel);
  if (err) return Error("mkdir " + Describe(rel) + ": " + err.Text());
  Handles held;
  auto [path, werr] = Walk(path_, elems, elems.size(), true, &held);
  if (werr) return werr;
  return Open(path);
}

Result<EntryInfo> SafeDir::Stat(std::string_view rel) const {
  Target t;
  if (Error err = Locate(path_, rel, false, &t)) return err;
  HANDLE h = CreateFileW(Long(t.path).c_str(), FILE_READ_ATTRIBUTES, kShare | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, kNoFollow, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail("stat", t.path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  BOOL ok = GetFileInformationByHandle(h, &info);
  DWORD type = GetFileType(h);
  CloseHandle(h);
  if (!ok) return Fail("stat", t.path, GetLastError());
  EntryInfo e;
  e.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryInfo::kLink
           : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? EntryInfo::kDir
           : type == FILE_TYPE_DISK                               ? EntryInfo::kFile
                                                                  : EntryInfo::kOther;
  e.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  e.links = info.nNumberOfLinks;
  return e;
}

Result<File> SafeDir::OpenRead(std::string_view rel) const {
  Target t;
  if (Error err = Locate(path_, rel, false, &t)) return err;
  return OpenPlain(t.path, GENERIC_READ);
}

Result<File> SafeDir::OpenRead(std::string_view rel, EntryInfo* info) const {
  auto opened = OpenRead(rel);
  if (opened.err || !info) return opened;
  auto [size, serr] = opened.value.Size();
  if (serr) return serr;
  info->kind = EntryInfo::kFile;
  info->size = size;
  info->links = 1;  // OpenPlain refuses a file with other names
  return opened;
}

Result<File> SafeDir::OpenWrite(std::string_view rel) const {
  Target t;
  if (Error err = Locate(path_, rel, false, &t)) return err;
  return OpenPlain(t.path, GENERIC_WRITE | FILE_WRITE_ATTRIBUTES);
}

Result<File> SafeDir::CreateOrTruncate(std::string_view rel) const {
  Target t;
  if (Error err = Locate(path_, rel, true, &t)) return err;
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto [f, err] = OpenPlain(t.path, GENERIC_WRITE | FILE_WRITE_ATTRIBUTES);
    if (!err) {
      if (Error terr = f.Truncate(0)) return terr;
      return std::move(f);
    }
    if (err.Is<NotRegularFileError>()) {
      DWORD attrs = GetFileAttributesW(Long(t.path).c_str());
      bool folder = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
                    !(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
      if (folder) return Fail("open", t.path, ERROR_DIRECTORY);
      if (Error derr = DeleteEntry(t.path)) return derr;
    } else if (!IsNotFound(err)) {
      return err;
    }
    HANDLE h = ::CreateFileW(Long(t.path).c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
                             kShare | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return File::FromHandle(reinterpret_cast<intptr_t>(h), t.path);
    if (GetLastError() != ERROR_FILE_EXISTS) return Fail("open", t.path, GetLastError());
  }
  return Fail("open", t.path, ERROR_FILE_EXISTS);
}

Error SafeDir::Remove(std::string_view rel) const {
  Target t;
  if (Error err = Locate(path_, rel, false, &t)) return err;
  return DeleteEntry(t.path);
}

Error SafeDir::Rename(std::string_view from, std::string_view to) const {
  Target a, b;
  if (Error err = Locate(path_, from, false, &a)) return err;
  if (Error err = Locate(path_, to, false, &b)) return err;
  if (!MoveFileExW(Long(a.path).c_str(), Long(b.path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return Fail("rename", a.path, GetLastError());
  }
  return {};
}

Error SafeDir::SetTimes(std::string_view rel, int64_t unix_seconds) const {
  Target t;
  if (Error err = Locate(path_, rel, false, &t)) return err;
  HANDLE h = CreateFileW(Long(t.path).c_str(), FILE_WRITE_ATTRIBUTES, kShare | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, kNoFollow, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail("chtimes", t.path, GetLastError());
  File f = File::FromHandle(reinterpret_cast<intptr_t>(h), t.path);
  return f.SetTimes(unix_seconds);
}

}  // namespace nubrix::platform
