/*
 * Does the same file work through Win32 calls, with UTF-8 paths widened before they reach the
 * system. Handles are kept as integers in the File, so the owning and moving rules rest on one
 * test: a value below zero owns nothing. Failed calls become Errors holding the GetLastError code
 * and its English message. That code is overwritten by later calls, so it has to be fetched before
 * any clean-up runs.
 */
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "pack/content_file.h"

namespace nubrix::pack {
namespace {

// Converts in two calls: the first, without a buffer, returns the length, the second fills it. A
// two-byte "é" gives n = 1. Empty input leaves early because MultiByteToWideChar fails on a length
// of 0.
std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string MessageOf(DWORD code) {
  char* buf = nullptr;
  // The system allocates the buffer, so it is freed with LocalFree below. IGNORE_INSERTS keeps
  // placeholders such as %1 as text, since no arguments are passed for them.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                           reinterpret_cast<char*>(&buf), 0, nullptr);
  // With no message for the code, the text is the number itself, such as "error 12345".
  std::string text = n ? std::string(buf, n) : "error " + std::to_string(code);
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

Error SysErr(const char* op, const std::string& path, DWORD code) {
  return Error(std::string(op) + " " + path + ": " + MessageOf(code), SysError{static_cast<int>(code)});
}

HANDLE H(intptr_t fd) { return reinterpret_cast<HANDLE>(fd); }

Result<File> OpenWith(const std::string& path, DWORD access, DWORD disposition) {
  // Sharing all three ways lets others read, write, rename or delete the file while this handle is
  // open.
  HANDLE h = CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  // INVALID_HANDLE_VALUE is -1, the same value an empty File holds.
  if (h == INVALID_HANDLE_VALUE) return SysErr("open", path, GetLastError());
  return File::FromFd(reinterpret_cast<intptr_t>(h), path);
}

}  // namespace

bool IsNoSpaceError(const Error& err) {
  if (!err) return false;
  const SysError* s = err.As<SysError>();
  int c = s ? s->code : 0;
  return c == ERROR_DISK_FULL || c == ERROR_HANDLE_DISK_FULL || err.Text() == "There is not enough space on the disk.";
}

bool IsAccessDeniedError(const Error& err) {
  if (!err) return false;
  const SysError* s = err.As<SysError>();
  int c = s ? s->code : 0;
  return c == ERROR_ACCESS_DENIED || err.Text() == "Access is denied.";
}

File::~File() {
  if (fd_ >= 0) CloseHandle(H(fd_));
}

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed first, or it would leak when overwritten.
    if (fd_ >= 0) CloseHandle(H(fd_));
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File File::FromFd(intptr_t fd, std::string path) { return File(fd, std::move(path)); }

Result<File> File::Create(const std::string& path) { return OpenWith(path, GENERIC_WRITE, CREATE_ALWAYS); }
Result<File> File::OpenWrite(const std::string& path) { return OpenWith(path, GENERIC_WRITE, OPEN_EXISTING); }
Result<File> File::OpenRead(const std::string& path) { return OpenWith(path, GENERIC_READ, OPEN_EXISTING); }

Error File::Write(std::span<const uint8_t> data) {
  while (!data.empty()) {
    DWORD n = 0;
    // WriteFile takes a 32-bit count, and a plain cast would turn 4 GiB into 0. With the cap of 1
    // GiB, 2.5 GiB goes out as 1, 1 and 0.5.
    DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    if (!WriteFile(H(fd_), data.data(), want, &n, nullptr)) return SysErr("write", path_, GetLastError());
    data = data.subspan(n);
  }
  return {};
}

Result<size_t> File::Read(std::span<uint8_t> data) {
  DWORD n = 0;
  DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
  if (!ReadFile(H(fd_), data.data(), want, &n, nullptr)) {
    DWORD code = GetLastError();
    // End of file can also arrive as this error; it becomes the 0 bytes that callers take for the
    // end.
    if (code == ERROR_HANDLE_EOF) return size_t{0};
    return SysErr("read", path_, code);
  }
  return static_cast<size_t>(n);
}

Error File::Seek(uint64_t offset) {
  LARGE_INTEGER li;
  li.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(H(fd_), li, nullptr, FILE_BEGIN)) return SysErr("seek", path_, GetLastError());
  return {};
}

Error File::Truncate(uint64_t size) {
  // SetEndOfFile cuts or extends at the current position, so the seek must come first. The
  // position stays at `size` afterwards.
  if (Error e = Seek(size)) return e;
  if (!SetEndOfFile(H(fd_))) return SysErr("truncate", path_, GetLastError());
  return {};
}

// Does nothing: Windows takes this hint as a flag when the file is opened, not on an open handle.
void File::AdviseSequential() {}

Error File::Close() {
  if (fd_ < 0) return {};
  HANDLE h = H(fd_);
  // Cleared first, so the destructor cannot close the same value again after it may have been
  // given to another handle.
  fd_ = -1;
  if (!CloseHandle(h)) return SysErr("close", path_, GetLastError());
  return {};
}

Error MakeDirs(const std::string& path) {
  std::error_code ec;
  // u8path reads the bytes as UTF-8; a plain narrow string would be read in the system's code
  // page.
  std::filesystem::path p = std::filesystem::u8path(path);
  // An error here, such as an absent path, just yields false; create_directories sets `ec` anew.
  if (std::filesystem::is_directory(p, ec)) return {};
  std::filesystem::create_directories(p, ec);
  if (ec) return Error("mkdir " + path + ": " + ec.message(), SysError{ec.value()});
  return {};
}

Result<int64_t> FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &d)) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Error("not found", NotFoundError{});
    return SysErr("stat", path, code);
  }
  // The high half is widened before the shift, as a DWORD has only 32 bits: high 1 and low 5 give
  // 4294967301.
  return static_cast<int64_t>((static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
}

Error TruncatePath(const std::string& path, uint64_t size) {
  auto [f, err] = File::OpenWrite(path);
  if (err) return err;
  if (Error e = f.Truncate(size)) return e;
  // Close is called by hand because the destructor would discard its error.
  return f.Close();
}

Error SetFileTimes(const std::string& path, int64_t unix_seconds) {
  // BACKUP_SEMANTICS is what lets CreateFileW open a folder, so times can be set on folders too.
  HANDLE h = CreateFileW(Wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SysErr("chtimes", path, GetLastError());
  // 100 ns ticks since 1601.
  uint64_t ticks = static_cast<uint64_t>(unix_seconds + 11644473600LL) * 10000000ULL;
  // FILETIME holds the 64-bit count as two 32-bit halves, low first; Unix time 0 becomes
  // 116444736000000000 ticks.
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  BOOL ok = SetFileTime(h, nullptr, &ft, &ft);
  // Read before CloseHandle, which may replace the code; it is used only when `ok` is false.
  DWORD code = GetLastError();
  CloseHandle(h);
  if (!ok) return SysErr("chtimes", path, code);
  return {};
}

Error RemovePath(const std::string& path) {
  std::wstring w = Wide(path);
  if (DeleteFileW(w.c_str())) return {};
  // DeleteFileW fails on folders, so RemoveDirectoryW tries next and takes only empty ones. If
  // both fail, the first call's code is reported.
  DWORD code = GetLastError();
  if (RemoveDirectoryW(w.c_str())) return {};
  return SysErr("remove", path, code);
}

}  // namespace nubrix::pack
