// An open file of the content pipeline and the other writers under an
// install folder. Failures carry the system's code (SysError), so a full
// disk or a refused access is recognised wherever it happens.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "base/error.h"
#include "platform/fs/handle_owner.h"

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

  // Bounded write-behind (Linux): what is written goes to the disk in steps
  // as it comes, instead of piling up for the kernel to flush at once,
  // when a program the user waits on may have to wait for all of it. A
  // file that has written far ahead of its disk waits for it. Windows'
  // cache manager writes back lazily in steps of its own.
  struct WriteBehind {
    uint64_t pos = 0;      // where the next write goes
    uint64_t started = 0;  // written back from here on: not asked for yet
    uint64_t waited = 0;   // below this the disk has the data
    bool written = false;
  };
  void StepWriteBehind();
  WriteBehind behind_;
};

}  // namespace nubrix::platform
