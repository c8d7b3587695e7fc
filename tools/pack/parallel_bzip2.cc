#include "parallel_bzip2.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "byte_runs.h"
#include "bzip2_writer.h"

namespace nubrix::packtool {

namespace {

// The compressor's block holds 100 000 * 9 - 19 bytes after its run-length
// step (runs of 4 to 255 equal bytes become 5 bytes); a piece stays a
// little below, so it always makes exactly one block.
constexpr uint64_t kBlockLimit = 100000 * 9 - 19 - 64;
// Pieces travel packed (runs of zeros as their length), at most this
// large packed. The queue of each compressor holds many, so that it has
// input for a long while in a stream of mostly zeros (as the diff block
// is) when the writer stops to read its files, and little memory in any
// stream.
constexpr size_t kPieceBytes = 64 << 10;
constexpr size_t kQueueDepth = 32;
constexpr size_t kZeroRun = 16;  // shorter runs of zeros stay literal
constexpr int kMostThreads = 8;
// A compressor at block size 9: its block, its sorting arrays and tables.
constexpr uint64_t kCompressorBytes = 8 << 20;
// A compressed block is at most a little larger than its input.
constexpr uint64_t kBlockBytes = 1 << 20;
// Bytes of blocks done out of turn, for each compressor, past which only
// the block in turn is started: a block that takes long to compress (one
// of few runs) holds the others back only once they are this far ahead.
constexpr uint64_t kHeldPerThread = 2 * kBlockBytes;
// The joined stream is handed on in pieces of about this size.
constexpr size_t kFlushBytes = 1 << 20;

constexpr uint64_t kStreamEnd = 0x177245385090ull;  // 48 bits
constexpr uint8_t kBlockStart[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};

int RunBytes(int n) { return n < 4 ? n : 5; }

int Threads(int threads) { return std::clamp(threads, 1, kMostThreads); }

// `n` bits (at most 57) at bit `pos` of a stream, the first bit highest.
uint64_t GetBits(const std::vector<uint8_t>& s, uint64_t pos, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i, ++pos) v = (v << 1) | ((s[static_cast<size_t>(pos / 8)] >> (7 - pos % 8)) & 1);
  return v;
}

}  // namespace

uint64_t ParallelBzip2::MemoryFor(int threads) {
  return static_cast<uint64_t>(Threads(threads)) *
             (kCompressorBytes + (kQueueDepth + 1) * kPieceBytes + kHeldPerThread + kBlockBytes) +
         2 * kFlushBytes;
}

ParallelBzip2::ParallelBzip2(int threads, ByteSink sink, int work_factor)
    : sink_(std::move(sink)), work_factor_(work_factor), held_limit_(kHeldPerThread * static_cast<uint64_t>(Threads(threads))) {
  joined_ = {'B', 'Z', 'h', '9'};
  for (int t = 0; t < Threads(threads); ++t) {
    queues_.push_back(MakeChan<Piece>(kQueueDepth));
    workers_.emplace_back([this, q = queues_.back()] { Work(q); });
  }
}

ParallelBzip2::~ParallelBzip2() {
  {
    // Unfinished, a block in turn may never come: nobody waits for it.
    std::lock_guard lk(mu_);
    aborting_ = true;
  }
  turn_.notify_all();
  for (auto& q : queues_) q->Close();
  workers_.clear();  // before the results they write into go
}

void ParallelBzip2::Work(ChanPtr<Piece> queue) {
  std::optional<Bzip2Writer> writer;
  Error err;
  static const std::vector<uint8_t> zeros(kPieceBytes, 0);
  while (auto piece = queue->Pop({})) {
    if (!writer) {
      // The block in turn is always allowed, and it is at the head of its
      // compressor's queue: this wait ends.
      std::unique_lock lk(mu_);
      turn_.wait(lk, [&] { return piece->block == next_ || held_ < held_limit_ || err_ || aborting_; });
      if (err_ || aborting_) continue;  // the stream is lost: the queue is only emptied
      lk.unlock();
      writer.emplace(work_factor_);
    }
    // Packed: a 4-byte count of zeros, a 4-byte count of literal bytes,
    // the literal bytes, and again.
    const std::vector<uint8_t>& d = piece->data;
    for (size_t at = 0; !err && at + 8 <= d.size();) {
      uint32_t zero_count, literal_count;
      std::memcpy(&zero_count, &d[at], 4);
      std::memcpy(&literal_count, &d[at + 4], 4);
      at += 8;
      for (uint32_t done = 0; !err && done < zero_count;) {
        const uint32_t n = std::min<uint32_t>(zero_count - done, static_cast<uint32_t>(zeros.size()));
        err = writer->Write({zeros.data(), n});
        done += n;
      }
      if (!err) err = writer->Write({d.data() + at, literal_count});
      at += literal_count;
    }
    if (!piece->last) continue;
    std::vector<uint8_t> stream;
    if (!err) {
      auto r = writer->Finish();
      err = r.err;
      stream = std::move(r.value);
    }
    writer.reset();
    {
      std::lock_guard lk(mu_);
      if (err) {
        if (!err_) err_ = err;
      } else if (!err_ && !aborting_) {
        DeliverLocked(piece->block, std::move(stream));
      }
    }
    turn_.notify_all();
    err = {};
  }
}

void ParallelBzip2::DeliverLocked(size_t block, std::vector<uint8_t> stream) {
  held_ += stream.size();
  done_.emplace(block, std::move(stream));
  for (auto it = done_.find(next_); it != done_.end(); it = done_.find(next_)) {
    err_ = JoinLocked(it->second);
    held_ -= it->second.size();
    done_.erase(it);
    ++next_;
    if (!err_ && joined_.size() >= kFlushBytes) err_ = FlushLocked();
    if (err_) {
      done_.clear();
      held_ = 0;
      return;
    }
  }
}

void ParallelBzip2::PutBitsLocked(uint64_t v, int n) {
  acc_ = (acc_ << n) | (v & ((uint64_t{1} << n) - 1));
  acc_bits_ += n;
  while (acc_bits_ >= 8) {
    acc_bits_ -= 8;
    joined_.push_back(static_cast<uint8_t>(acc_ >> acc_bits_));
  }
  acc_ &= (uint64_t{1} << acc_bits_) - 1;
}

Error ParallelBzip2::JoinLocked(const std::vector<uint8_t>& s) {
  // "BZh9", the block's start and its CRC, the block, the stream's end
  // and its CRC (the block's own, for a stream of one block), then
  // padding to a byte.
  if (s.size() < 24 || std::memcmp(s.data(), "BZh9", 4) != 0 || std::memcmp(s.data() + 4, kBlockStart, 6) != 0) {
    return Error("bzip2: a block came out in an unexpected form");
  }
  const uint32_t crc = static_cast<uint32_t>(GetBits(s, 80, 32));
  uint64_t end = 0;
  for (int pad = 0; pad < 8 && end == 0; ++pad) {
    const uint64_t total = 8 * s.size() - static_cast<uint64_t>(pad);
    if (GetBits(s, total - 80, 48) == kStreamEnd && GetBits(s, total - 32, 32) == crc) end = total - 80;
  }
  if (end == 0) return Error("bzip2: a block came out in an unexpected form");
  for (size_t byte = 4; byte < end / 8; ++byte) PutBitsLocked(s[byte], 8);
  if (end % 8) PutBitsLocked(GetBits(s, end / 8 * 8, static_cast<int>(end % 8)), static_cast<int>(end % 8));
  combined_crc_ = ((combined_crc_ << 1) | (combined_crc_ >> 31)) ^ crc;
  return {};
}

Error ParallelBzip2::FlushLocked() {
  Error err = joined_.empty() ? Error() : sink_(joined_);
  joined_.clear();
  return err;
}

void ParallelBzip2::Pack(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    // A run of zeros, kept as such when long enough, then the literal
    // bytes up to the next long run, looked for a word at a time (a run
    // missed by a few bytes stays literal). Either part moves on: at a
    // point where no long run starts, the literal part is at least a word.
    size_t z = i;
    while (z + 8 <= n && LoadWord(p + z) == 0) z += 8;
    while (z < n && p[z] == 0) ++z;
    if (z - i < kZeroRun) z = i;
    size_t l = z;
    while (l < n && !(l + kZeroRun <= n && LoadWord(p + l) == 0 && LoadWord(p + l + 8) == 0)) l = std::min(l + 8, n);
    size_t zeros = z - i;
    for (size_t at = z; zeros > 0 || at < l;) {
      if (packed_.size() + 9 > kPieceBytes) {
        queues_[block_ % queues_.size()]->Push(Piece{block_, std::move(packed_), false}, {});
        packed_ = {};
      }
      if (packed_.capacity() == 0) packed_.reserve(kPieceBytes);  // never more
      const uint32_t zero_count = static_cast<uint32_t>(std::min<size_t>(zeros, UINT32_MAX));
      const uint32_t literal_count = static_cast<uint32_t>(std::min(kPieceBytes - packed_.size() - 8, l - at));
      const size_t head = packed_.size();
      packed_.resize(head + 8);
      std::memcpy(&packed_[head], &zero_count, 4);
      std::memcpy(&packed_[head + 4], &literal_count, 4);
      packed_.insert(packed_.end(), p + at, p + at + literal_count);
      zeros -= zero_count;
      at += literal_count;
    }
    i = l;
  }
  block_open_ = true;
}

void ParallelBzip2::EndBlock() {
  if (!packed_.empty()) {
    queues_[block_ % queues_.size()]->Push(Piece{block_, std::move(packed_), false}, {});
    packed_ = {};
  }
  queues_[block_ % queues_.size()]->Push(Piece{block_, {}, true}, {});
  ++block_;
  written_ = 0;
  run_byte_ = -1;
  run_length_ = 0;
  block_open_ = false;
}

Error ParallelBzip2::Write(std::span<const uint8_t> data) {
  {
    std::lock_guard lk(mu_);
    if (err_) return err_;
  }
  const uint8_t* p = data.data();
  const size_t n = data.size();
  size_t i = 0;
  while (i < n) {
    // Take bytes into the current block while its run-length form, with
    // the run still open counted as it will be written, fits.
    const size_t from = i;
    while (i < n) {
      const uint8_t c = p[i];
      if (c == run_byte_ && run_length_ < 255) {
        if (run_length_ >= 4 && run_length_ + 8 <= 255 && i + 8 <= n && LoadWord(p + i) == c * kLowBits) {
          run_length_ += 8;  // a long run costs the same however long
          i += 8;
          continue;
        }
        if (written_ + static_cast<uint64_t>(RunBytes(run_length_ + 1)) > kBlockLimit) break;
        ++run_length_;
      } else {
        if (written_ + static_cast<uint64_t>(RunBytes(run_length_)) + 1 > kBlockLimit) break;
        written_ += static_cast<uint64_t>(RunBytes(run_length_));
        run_byte_ = c;
        run_length_ = 1;
      }
      ++i;
    }
    Pack(p + from, i - from);
    if (i < n) EndBlock();
  }
  return {};
}

Error ParallelBzip2::Finish() {
  if (block_open_) EndBlock();
  for (auto& q : queues_) q->Close();
  workers_.clear();  // joins
  std::lock_guard lk(mu_);
  if (err_) return err_;
  if (next_ != block_) return Error("bzip2: a block is missing");
  PutBitsLocked(kStreamEnd >> 32, 16);
  PutBitsLocked(kStreamEnd & 0xffffffff, 32);
  PutBitsLocked(combined_crc_, 32);
  if (acc_bits_ > 0) PutBitsLocked(0, 8 - acc_bits_);
  err_ = FlushLocked();
  return err_;
}

}  // namespace nubrix::packtool
