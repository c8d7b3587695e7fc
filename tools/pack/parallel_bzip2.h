// One bzip2 stream compressed on several threads. A bzip2 stream is a
// header, blocks that each stand alone (their own run-length state and
// CRC), and a trailer with a CRC combined from the blocks' ones. The input
// is cut where one block of the compressor would end, each piece is
// compressed on its own into a stream of exactly one block, and the
// blocks are joined (bit-aligned, as the format lays them) into one stream
// under one trailer. Any bzip2 reader reads the result as one stream, which
// the BSDIFF40 format needs for each of its blocks.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/error.h"

namespace nubrix::packtool {

class ParallelBzip2 {
 public:
  // Memory the compressors and the input queued for them take at most.
  static uint64_t MemoryFor(int threads);

  // `work_factor` as for Bzip2Writer.
  explicit ParallelBzip2(int threads, int work_factor = 0);
  ~ParallelBzip2();
  ParallelBzip2(const ParallelBzip2&) = delete;
  ParallelBzip2& operator=(const ParallelBzip2&) = delete;

  // Queues a copy of `data`; waits while the compressors are behind.
  void Write(std::span<const uint8_t> data);
  Result<std::vector<uint8_t>> Finish();

 private:
  struct Piece {
    size_t block = 0;
    std::vector<uint8_t> data;  // packed
    bool last = false;          // the block's last piece
  };
  void Work(ChanPtr<Piece> queue);
  void Pack(const uint8_t* p, size_t n);  // into the current block
  void EndBlock();

  int work_factor_;
  // One a compressor, block b going to compressor b % count. A full queue
  // holds the writer back: nothing is dropped. Closing them ends the
  // compressors.
  std::vector<ChanPtr<Piece>> queues_;
  std::vector<std::jthread> workers_;
  // Run-length state of the current block, as the compressor counts it.
  uint64_t written_ = 0;
  int run_byte_ = -1;
  int run_length_ = 0;
  size_t block_ = 0;
  bool block_open_ = false;
  std::vector<uint8_t> packed_;  // of the current block, not sent yet

  std::mutex mu_;
  std::vector<std::vector<uint8_t>> blocks_;  // by block: its one-block stream (guarded by mu_)
  Error err_;                                 // the first compressor's error (guarded by mu_)
};

}  // namespace nubrix::packtool
