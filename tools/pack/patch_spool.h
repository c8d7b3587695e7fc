// A patch being made, its three blocks each in a temporary file beside the
// output until all are done: a patch may be as large as the file it makes
// (a file rewritten throughout), and only its header, which comes first,
// says where the blocks end. The files go with the spool, whatever
// happened.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/error.h"
#include "bsdiff_diff.h"

namespace nubrix::packtool {

class PatchSpool {
 public:
  // Creates the files `stem` + ".ctrl", ".diff" and ".extra".
  static Result<std::unique_ptr<PatchSpool>> Create(const std::filesystem::path& stem);
  ~PatchSpool();
  PatchSpool(const PatchSpool&) = delete;
  PatchSpool& operator=(const PatchSpool&) = delete;

  // Where the diff puts the blocks; each sink is called by one thread at
  // a time.
  const PatchSinks& sinks() const { return sinks_; }

  // Bytes of the whole patch, header included, once the blocks are made.
  uint64_t size() const;

  // Hands on the header of a patch making `new_size` bytes and the three
  // blocks after it. Called once, after the diff.
  Error CopyTo(uint64_t new_size, const ByteSink& out);

 private:
  struct Block {
    std::filesystem::path path;
    std::ofstream file;
    uint64_t size = 0;
  };
  PatchSpool() = default;
  ByteSink SinkFor(Block& b);

  std::array<Block, 3> blocks_;  // control, diff, extra
  PatchSinks sinks_;
};

}  // namespace nubrix::packtool
