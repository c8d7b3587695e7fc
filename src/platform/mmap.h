// Mapped memory regions, with named regions shared between the processes of
// one user. Views are recorded in a process-wide table guarded by a lock so
// that pinning and unmapping can find the mapping a view belongs to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace nubrix::platform {

// Protection of a view.
enum MapProt : int {
  kMapRead = 0,
  kMapReadWrite = 1 << 0,
  kMapCopy = 1 << 1,
  kMapExec = 1 << 2,
};

// Flags of MapRegion.
enum MapFlag : int {
  // Not backed by a file (the paging file on Windows, shared memory on
  // Linux); requires a name to be shared and a positive length.
  kMapAnon = 1 << 0,
};

// A native file handle (HANDLE on Windows, a descriptor on Linux); -1 none.
using NativeFile = intptr_t;
inline constexpr NativeFile kNoFile = -1;

class MMap {
 public:
  MMap() = default;
  MMap(uint8_t* data, size_t size) : data_(data), size_(size) {}

  std::span<uint8_t> bytes() const { return {data_, size_}; }
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return data_ == nullptr; }

  // Pins the view in physical memory (no exclusion between processes).
  Error lock();
  Error unlock();
  // Releases the pin; the name keeps the Go original's spelling of the pair.
  Error Unlock() { return unlock(); }
  // Unmaps the view and closes its mapping; the MMap becomes empty.
  Error Unmap();

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Maps `length` bytes at `offset` of `file`, or with kMapAnon a named block
// of memory (every process of the same user mapping `name` sees the same
// bytes). Errors: "offset parameter must be a multiple of the system's page
// size", "anonymous mapping requires non-zero length", or the failing system
// call's name with the system's error.
Result<MMap> MapRegion(NativeFile file, int64_t length, int prot, int flags, int64_t offset,
                       const std::string& name);

}  // namespace nubrix::platform
