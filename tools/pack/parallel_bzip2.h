// One bzip2 stream compressed on several threads. A bzip2 stream is a
// header, blocks that each stand alone (their own run-length state and
// CRC), and a trailer with a CRC combined from the blocks' ones. The input
// is cut where one block of the compressor would end, each piece is
// compressed on its own into a stream of exactly one block, and the
// blocks are joined (bit-aligned, as the format lays them) into one stream
// under one trailer. Any bzip2 reader reads the result as one stream, which
// the BSDIFF40 format needs for each of its blocks. The stream is handed
// on as its blocks are done, in order; a compressor that would run too far
// ahead of the block being handed on waits, so the blocks done out of turn
// take little memory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/error.h"
#include "bzip2_writer.h"

namespace nubrix::packtool {

class ParallelBzip2 {
 public:
  // Memory the compressors and the input queued for them take at most.
  static uint64_t MemoryFor(int threads);

  // `work_factor` as for Bzip2Writer; the stream goes to `sink`, which is
  // called on the compressors' threads, one call at a time.
  ParallelBzip2(int threads, ByteSink sink, int work_factor = 0);
  ~ParallelBzip2();
  ParallelBzip2(const ParallelBzip2&) = delete;
  ParallelBzip2& operator=(const ParallelBzip2&) = delete;

  // Queues a copy of `data`; waits while the compressors are behind.
  // Returns the stream's error once it has one (the sink's or a
  // compressor's): what is written after that is lost.
  Error Write(std::span<const uint8_t> data);
  // Hands on the rest of the stream.
  Error Finish();

 private:
  struct Piece {
    size_t block = 0;
    std::vector<uint8_t> data;  // packed
    bool last = false;          // the block's last piece
  };
  void Work(ChanPtr<Piece> queue);
  void Pack(const uint8_t* p, size_t n);  // into the current block
  void EndBlock();
  // Takes a compressor's one-block stream and hands on every block that
  // is now next in turn (mu_ held).
  void DeliverLocked(size_t block, std::vector<uint8_t> stream);
  Error JoinLocked(const std::vector<uint8_t>& stream);
  Error FlushLocked();
  void PutBitsLocked(uint64_t v, int n);  // n at most 32

  ByteSink sink_;
  int work_factor_;
  uint64_t held_limit_;  // bytes done out of turn past which only the block in turn starts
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
  std::condition_variable turn_;                 // next_, err_ or aborting_ changed
  std::map<size_t, std::vector<uint8_t>> done_;  // one-block streams done out of turn (guarded by mu_)
  uint64_t held_ = 0;                            // bytes in done_ (guarded by mu_)
  size_t next_ = 0;                              // the block to hand on next (guarded by mu_)
  std::vector<uint8_t> joined_;                  // the stream not handed on yet (guarded by mu_)
  uint64_t acc_ = 0;                             // its bits past the last whole byte (guarded by mu_)
  int acc_bits_ = 0;                             // (guarded by mu_)
  uint32_t combined_crc_ = 0;                    // (guarded by mu_)
  Error err_;                                    // the stream's first error (guarded by mu_)
  bool aborting_ = false;                        // destroyed unfinished (guarded by mu_)
};

}  // namespace nubrix::packtool
