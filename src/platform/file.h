// An open file of the content pipeline and the other writers under an
// install folder. Failures carry the system's code (SysError), so a full
// disk or a refused access is recognised wherever it happens.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "base/error.h"
#include "platform/handle_owner.h"

namespace nubrix::platform {

class File : private internal::HandleOwner {
 public:
  File() = default;
  File(File&& other) noexcept = default;
  File& operator=(File&& other) noexcept = default;

  // Wraps a descriptor (Linux) or HANDLE (Windows) the caller opened;
  // `path` names the file in error texts.
  static File FromHandle(intptr_t handle, std::string path);

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // Writes everything or fails.
  Error Write(std::span<const uint8_t> data);
  // Up to data.size() bytes; 0 at end of file.
  Result<size_t> Read(std::span<uint8_t> data);
  Error Truncate(uint64_t size);
  Error Seek(uint64_t offset);
  Result<uint64_t> Size();
  // Sets access and modification time (Unix seconds).
  Error SetTimes(int64_t unix_seconds);
  // Hints that the file will be read front to back once.
  void AdviseSequential();
  Error Close();

 private:
  File(intptr_t fd, std::string path) : HandleOwner(fd, std::move(path)) {}
};

}  // namespace nubrix::platform
