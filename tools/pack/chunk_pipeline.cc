/*
 * Compresses a list of files with three roles sharing one mutex and one condition variable: a
 * reader thread cuts the files into numbered jobs, worker threads hash and compress them in
 * whatever order they finish, and the calling thread passes the results to the sink by number. A
 * slot is taken before a chunk is read and given back once the sink has returned, which bounds
 * memory. The first error, or the consumer finishing, wakes and stops the threads, and they are
 * joined before the result is returned.
 */
#include "chunk_pipeline.h"

#include <zstd.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "base/gofmt.h"
#include "base/u8path.h"

namespace nubrix::packtool {

namespace {

struct Job {
  uint64_t seq = 0;
  size_t file = 0;
  std::vector<uint8_t> data;
};

struct Done {
  size_t file = 0;
  uint32_t size = 0;
  Digest hash{};
  std::vector<uint8_t> frame;
};

class Pipeline {
 public:
  Pipeline(const std::vector<std::filesystem::path>& files, const std::vector<uint64_t>& sizes,
           const ChunkOptions& options)
      : files_(files), sizes_(sizes), options_(options), max_in_flight_(ChunksInFlight(options.threads)) {}

  Error Run(const std::function<Error(const CompressedChunk&)>& sink) {
    std::vector<std::jthread> threads;
    threads.emplace_back([this] { ReadAll(); });
    for (int i = 0; i < options_.threads; ++i) threads.emplace_back([this] { Compress(); });
    uint64_t next = 0;
    for (;;) {
      Done d;
      {
        std::unique_lock lk(mu_);
        // Workers finish out of order: if chunk 1 is ready before chunk 0, it stays in done_ until
        // 0 has been delivered. With no chunks at all, next and total_ are both 0 and the loop
        // ends without calling the sink.
        cv_.wait(lk, [&] { return failure_ || done_.contains(next) || (reading_done_ && next == total_); });
        if (failure_ || (reading_done_ && next == total_ && !done_.contains(next))) break;
        d = std::move(done_.at(next));
        done_.erase(next);
      }
      // The lock is not held here, so reading and compressing go on during a slow sink. The span
      // points into d, so it is valid only until the sink returns.
      Error err = sink(CompressedChunk{d.file, d.size, d.hash, d.frame});
      std::lock_guard lk(mu_);
      if (err) {
        Fail(err);
        break;
      }
      --in_flight_;
      ++next;
      cv_.notify_all();
    }
    {
      std::lock_guard lk(mu_);
      if (!failure_) finished_ = true;
      cv_.notify_all();
    }
    // No thread can write failure_ after this, so it is read below without the lock.
    threads.clear();  // joins
    return failure_;
  }

 private:
  void Fail(Error err) {  // with mu_ held
    if (!failure_) failure_ = std::move(err);
    cv_.notify_all();
  }

  bool Stopping() {  // with mu_ held
    return failure_ || finished_;
  }

  void ReadAll() {
    uint64_t seq = 0;
    for (size_t f = 0; f < files_.size(); ++f) {
      std::ifstream in(files_[f], std::ios::binary);
      if (!in) {
        std::lock_guard lk(mu_);
        Fail(Errorf("open %s: failed", tools::PathString(files_[f])));
        return;
      }
      for (uint64_t left = sizes_[f]; left > 0;) {
        // With 1 MiB chunks a 2.5 MiB file gives pieces of 1, 1 and 0.5 MiB; an empty file gives
        // none but is still opened and checked for growth.
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, options_.chunk_size));
        {
          std::unique_lock lk(mu_);
          cv_.wait(lk, [&] { return Stopping() || in_flight_ < max_in_flight_; });
          if (Stopping()) return;
          // Counted before the buffer is allocated, so a chunk still being read takes a slot too;
          // with 4 threads the limit is 10.
          ++in_flight_;
        }
        Job job{seq++, f, std::vector<uint8_t>(n)};
        in.read(reinterpret_cast<char*>(job.data.data()), static_cast<std::streamsize>(n));
        if (static_cast<size_t>(in.gcount()) != n) {
          std::lock_guard lk(mu_);
          Fail(Errorf("%s: file shrank while it was read", tools::PathString(files_[f])));
          return;
        }
        left -= n;
        std::lock_guard lk(mu_);
        jobs_.push_back(std::move(job));
        cv_.notify_all();
      }
      if (in.peek() != std::char_traits<char>::eof()) {
        std::lock_guard lk(mu_);
        Fail(Errorf("%s: file grew while it was read", tools::PathString(files_[f])));
        return;
      }
    }
    std::lock_guard lk(mu_);
    reading_done_ = true;
    total_ = seq;
    cv_.notify_all();
  }

  void Compress() {
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, options_.level);
    // Each chunk is decoded on its own by the agent, so it must be a whole
    // frame that states its size.
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, 1);
    for (;;) {
      Job job;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return Stopping() || !jobs_.empty() || reading_done_; });
        // After the wait an empty queue means reading is over; jobs still queued when
        // reading_done_ is set are worked off first.
        if (Stopping() || jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      Done d;
      d.file = job.file;
      d.size = static_cast<uint32_t>(job.data.size());
      d.hash = Sha256Of(job.data);
      // The bound is the worst case for this input size, so one call completes the frame; the
      // excess is cut off below.
      d.frame.resize(ZSTD_compressBound(job.data.size()));
      size_t r = ZSTD_compress2(cctx.get(), d.frame.data(), d.frame.size(), job.data.data(), job.data.size());
      std::lock_guard lk(mu_);
      if (ZSTD_isError(r)) {
        Fail(Errorf("zstd: %s", ZSTD_getErrorName(r)));
        return;
      }
      d.frame.resize(r);
      done_.emplace(job.seq, std::move(d));
      cv_.notify_all();
    }
  }

  const std::vector<std::filesystem::path>& files_;
  const std::vector<uint64_t>& sizes_;
  const ChunkOptions options_;
  const size_t max_in_flight_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  std::map<uint64_t, Done> done_;
  size_t in_flight_ = 0;
  bool reading_done_ = false;
  bool finished_ = false;
  uint64_t total_ = 0;
  Error failure_;
};

}  // namespace

Error CompressFiles(const std::vector<std::filesystem::path>& files, const std::vector<uint64_t>& sizes,
                    const ChunkOptions& options, const std::function<Error(const CompressedChunk&)>& sink) {
  if (files.size() != sizes.size()) return Error("file and size lists differ");
  // A size of zero would keep the reader looping without progress, and the size of a chunk is
  // stored in 32 bits.
  if (options.chunk_size == 0 || options.chunk_size > UINT32_MAX) return Error("chunk size out of range");
  if (options.threads < 1) return Error("at least one thread is needed");
  Pipeline p(files, sizes, options);
  return p.Run(sink);
}

}  // namespace nubrix::packtool
