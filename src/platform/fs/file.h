// An open file of the content pipeline and the other writers under an
// install folder. Failures carry the system's code (SysError), so a full
// disk or a refused access is recognised wherever it happens.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "base/error.h"
#include "platform/fs/handle_owner.h"

namespace nubrix::platform {

namespace internal {
inline std::atomic<bool> write_behind{true};
// Windows: where the data-only flush is missing, steps are flushed with
// FlushFileBuffers instead of being left to the system (for tests under
// an emulator that lacks it; nothing else sets it). No effect on Linux.
inline std::atomic<bool> steps_flush_whole{false};
}  // namespace internal

// Whether writes from now on go back to the disk in steps (on by default);
// off leaves all of it to the system's own write-back, for benchmarks that
// compare the two.
inline void SetWriteBehind(bool on) { internal::write_behind.store(on, std::memory_order_relaxed); }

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

  // Bounded write-behind: what is written goes to the disk in steps as it
  // comes, instead of piling up for the system to flush at once, when a
  // program the user waits on may have to wait for all of it. A file that
  // has written far ahead of its disk waits for it: writing back starts
  // every kWriteBackStep of a file, and a file waits once it is
  // kWriteBackAhead ahead of its disk.
  static constexpr uint64_t kWriteBackStep = 8 << 20;
  static constexpr uint64_t kWriteBackAhead = 4 * kWriteBackStep;
  static bool WriteBehindOn() { return internal::write_behind.load(std::memory_order_relaxed); }
  struct WriteBehind {
    uint64_t pos = 0;      // where the next write goes
    uint64_t started = 0;  // written back from here on: not asked for yet
    uint64_t waited = 0;   // below this the disk has the data
    bool written = false;
  };
  void StepWriteBehind();
  WriteBehind behind_;
  // Windows: the thread-pool work that writes a file's finished steps back
  // (null on Linux and until a file's first step).
  struct WriteBackWork;
  struct WriteBackWorkEnd {
    void operator()(WriteBackWork* w) const;
  };
  std::unique_ptr<WriteBackWork, WriteBackWorkEnd> work_;
};

}  // namespace nubrix::platform
