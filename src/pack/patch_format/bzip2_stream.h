// Streaming bzip2 decoding with a hard stop at the end of the compressed
// bytes it is given: a stream that ends early or is damaged fails, and
// nothing is decoded beyond what the reader asks for.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/error.h"
#include "pack/format/record_stream.h"

namespace nubrix::pack {

class Bzip2Reader {
 public:
  // Decodes the bzip2 stream that `source` delivers. Errors of `source`
  // are passed on as they are; damaged data gives "corrupt patch".
  explicit Bzip2Reader(ReadFn source);
  ~Bzip2Reader();
  Bzip2Reader(const Bzip2Reader&) = delete;
  Bzip2Reader& operator=(const Bzip2Reader&) = delete;

  // Up to buf.size() decoded bytes; 0 at the end of the stream.
  Result<size_t> Read(std::span<uint8_t> buf);
  // Fills `buf` completely or fails with "corrupt patch" (stream too short).
  Error ReadFull(std::span<uint8_t> buf);
  // True when the stream has ended cleanly with everything read.
  bool AtEnd();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Decodes a bzip2 stream on a thread of its own, a few blocks ahead of the
// reader, so decoding overlaps the reader's work. `source` is read only by
// that thread until the object is destroyed (which waits for it).
class Bzip2Prefetch {
 public:
  explicit Bzip2Prefetch(ReadFn source);
  ~Bzip2Prefetch();
  Bzip2Prefetch(const Bzip2Prefetch&) = delete;
  Bzip2Prefetch& operator=(const Bzip2Prefetch&) = delete;

  Error ReadFull(std::span<uint8_t> buf);
  // True when the stream has ended cleanly with everything read; decodes
  // at most one more block to find out.
  bool AtEnd();

 private:
  struct Block {
    std::vector<uint8_t> data;
    Error err;  // set on the last block when decoding failed
    bool end = false;
  };
  void Run(std::stop_token st, ReadFn source);

  ChanPtr<Block> blocks_;
  Block cur_;
  size_t pos_ = 0;
  bool finished_ = false;
  std::jthread thread_;
};

// A ReadFn over bytes in memory.
ReadFn MemorySource(std::span<const uint8_t> data);

}  // namespace nubrix::pack
