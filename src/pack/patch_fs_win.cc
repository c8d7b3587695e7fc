#include <windows.h>

#include <string>

#include "pack/patch_fs.h"

namespace nubrix::pack {

namespace {

std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

Error SysErr(const char* op, const std::string& path, DWORD code) {
  return Error(std::string(op) + " " + path + ": error " + std::to_string(code), SysError{static_cast<int>(code)});
}

}  // namespace

Error RemoveFileNoFollow(const std::string& path) {
  // DeleteFileW removes a symbolic link itself, not its target.
  if (DeleteFileW(Wide(path).c_str())) return {};
  DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
  return SysErr("remove", path, code);
}

Result<File> CreateFresh(const std::string& path) {
  if (Error err = RemoveFileNoFollow(path)) return err;
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SysErr("open", path, GetLastError());
  return File::FromFd(reinterpret_cast<intptr_t>(h), path);
}

Error ReplaceFile(const std::string& tmp, const std::string& dst) {
  if (!MoveFileExW(Wide(tmp).c_str(), Wide(dst).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return SysErr("rename", tmp, GetLastError());
  }
  return {};
}

Error NoSpaceError(const std::string& path) { return SysErr("write", path, ERROR_DISK_FULL); }

}  // namespace nubrix::pack
