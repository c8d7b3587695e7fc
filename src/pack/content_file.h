// The few file operations the content pipeline needs, with operating-system
// errors kept as codes so that a full disk or a refused access can end a
// task instead of being retried for ever.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/sys_error.h"

namespace nubrix::pack {

// Payload of FileSize when the path does not exist.
struct NotFoundError {};

// A full disk: recognised by code, or by the text the Windows shell gives.
bool IsNoSpaceError(const Error& err);
// A refused access (EACCES/EPERM on Linux, ERROR_ACCESS_DENIED on Windows).
bool IsAccessDeniedError(const Error& err);

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Creates or truncates for writing; new files get bits 0664.
  static Result<File> Create(const std::string& path);
  // Opens an existing file for writing; never creates it.
  static Result<File> OpenWrite(const std::string& path);
  static Result<File> OpenRead(const std::string& path);

  bool IsOpen() const { return fd_ >= 0; }
  // Writes everything or fails.
  Error Write(std::span<const uint8_t> data);
  // Up to data.size() bytes; 0 at end of file.
  Result<size_t> Read(std::span<uint8_t> data);
  Error Truncate(uint64_t size);
  Error Seek(uint64_t offset);
  // Hints that the file will be read front to back once.
  void AdviseSequential();
  Error Close();

  // Wraps a descriptor the platform code opened.
  static File FromFd(intptr_t fd, std::string path);

 private:
  File(intptr_t fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  intptr_t fd_ = -1;
  std::string path_;
};

// Creates a folder and its parents with bits 0775; an existing folder is fine.
Error MakeDirs(const std::string& path);
// Size of a file; an error with NotFoundError (text "not found") when absent.
Result<int64_t> FileSize(const std::string& path);
Error TruncatePath(const std::string& path, uint64_t size);
// Sets access and modification time (Unix seconds).
Error SetFileTimes(const std::string& path, int64_t unix_seconds);
// Removes a file, or a folder when it is empty.
Error RemovePath(const std::string& path);

}  // namespace nubrix::pack
