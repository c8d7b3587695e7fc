// Hashing work spread over the cores without losing the order files were
// handed in: a job (one file) is cut into pieces (runs of its chunks) that a
// few threads take side by side, and jobs come back out in the order they
// went in once all their pieces ran. The window bounds how many jobs are
// between Add and Next, so memory stays flat however many files there are.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/stop.h"

namespace nubrix::pack {

// Threads for hashing files: `wanted`, or when 0 one per core, two at
// least and four at most.
size_t HashThreads(size_t wanted);

class OrderedJob {
 public:
  virtual ~OrderedJob() = default;
  // Fixed when the job is handed in; 0 makes the job ready at once.
  virtual size_t Pieces() const = 0;
  // Runs piece `i` once, on any of the pool's threads; pieces of one job
  // may run at the same time. Should return soon after `st` stops.
  virtual void RunPiece(size_t i, std::stop_token st) = 0;
};

class OrderedWork {
 public:
  // `threads` tasks run pieces, the earliest job's first; at most `window`
  // jobs are handed in and not yet taken out. Everything ends when `st`
  // stops or the pool is destroyed.
  OrderedWork(size_t threads, size_t window, std::stop_token st);
  ~OrderedWork();
  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  // Waits for room in the window; false once stopped.
  bool Add(std::unique_ptr<OrderedJob> job);
  // No more jobs come: Next returns null once the rest is taken out.
  void Close();
  // The oldest job once all its pieces ran; null when closed and drained,
  // or once stopped.
  std::unique_ptr<OrderedJob> Next();

 private:
  struct Slot {
    std::unique_ptr<OrderedJob> job;
    size_t pieces = 0;
    size_t taken = 0;  // pieces handed to a thread
    size_t left = 0;   // pieces not yet finished
  };
  void Run(std::stop_token st);

  const size_t window_;
  LinkedStopSource stop_;
  std::mutex mu_;
  // Each side waits on its own condition: the threads for pieces, the
  // consumer for the oldest job, the producer for room.
  std::condition_variable_any work_cv_, out_cv_, room_cv_;
  size_t pending_ = 0;  // pieces not yet handed to a thread
  // Jobs in the order they were handed in. A deque keeps the address of
  // every slot while others come and go, so a running piece holds on to
  // its slot without the lock.
  std::deque<Slot> slots_;
  bool closed_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace nubrix::pack
