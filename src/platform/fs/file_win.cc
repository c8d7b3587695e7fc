#include <windows.h>

#include <algorithm>

#include "base/sys_error.h"
#include "platform/fs/file.h"

namespace nubrix::platform {
namespace {

HANDLE H(intptr_t fd) { return reinterpret_cast<HANDLE>(fd); }

Error Fail(const char* op, const std::string& path) {
  return MakeSysError(op, path, static_cast<int>(GetLastError()));
}

}  // namespace

File File::FromHandle(intptr_t handle, std::string path) { return File(handle, std::move(path)); }

Error File::Write(std::span<const uint8_t> data) {
  while (!data.empty()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    if (!WriteFile(H(fd_), data.data(), want, &n, nullptr)) return Fail("write", path_);
    data = data.subspan(n);
  }
  return {};
}

Result<size_t> File::Read(std::span<uint8_t> data) {
  DWORD n = 0;
  DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
  if (!ReadFile(H(fd_), data.data(), want, &n, nullptr)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return size_t{0};
    return Fail("read", path_);
  }
  return static_cast<size_t>(n);
}

Error File::Seek(uint64_t offset) {
  LARGE_INTEGER li;
  li.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(H(fd_), li, nullptr, FILE_BEGIN)) return Fail("seek", path_);
  return {};
}

Error File::Truncate(uint64_t size) {
  if (Error e = Seek(size)) return e;
  if (!SetEndOfFile(H(fd_))) return Fail("truncate", path_);
  return {};
}

Result<uint64_t> File::Size() {
  LARGE_INTEGER li;
  if (!GetFileSizeEx(H(fd_), &li)) return Fail("stat", path_);
  return static_cast<uint64_t>(li.QuadPart);
}

Error File::SetTimes(int64_t unix_seconds) {
  // 100 ns ticks since 1601.
  uint64_t ticks = static_cast<uint64_t>(unix_seconds + 11644473600LL) * 10000000ULL;
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  if (!SetFileTime(H(fd_), nullptr, &ft, &ft)) return Fail("chtimes", path_);
  return {};
}

void File::AdviseSequential() {}

Error File::Close() {
  if (fd_ < 0) return {};
  HANDLE h = H(fd_);
  fd_ = -1;
  if (!CloseHandle(h)) return Fail("close", path_);
  return {};
}

}  // namespace nubrix::platform
