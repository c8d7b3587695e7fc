/*
 * Runs jobs cut into pieces on several threads and hands them back in the order they were added.
 * Add puts a job in a slot and blocks while the window is full; the threads take pieces from the
 * oldest slot that has some left, and Next returns the front job once its pieces have all run. mu_
 * guards the slots and is released while a piece runs. After Close, Next drains the remaining jobs
 * and then returns null.
 */
#include "pack/content/ordered_work.h"

#include <algorithm>

#include "base/cpus.h"
#include "base/thread_start.h"

namespace nubrix::pack {

size_t HashThreads(size_t wanted) {
  if (wanted > 0) return wanted;
  return std::clamp<size_t>(UsableCpus(), 2, 4);
}

OrderedWork::OrderedWork(size_t threads, size_t window, std::stop_token st)
    : window_(window == 0 ? 1 : window), stop_(std::move(st)) {
  for (size_t i = 0; i < threads; ++i) {
    threads_.push_back(StartThread([this] { Run(stop_.get_token()); }));
  }
}

OrderedWork::~OrderedWork() {
  stop_.request_stop();
  threads_.clear();  // joins
}

bool OrderedWork::Add(std::unique_ptr<OrderedJob> job) {
  size_t pieces = 0;
  bool ready_first = false;
  {
    std::unique_lock lk(mu_);
    room_cv_.wait(lk, stop_.get_token(), [&] { return slots_.size() < window_; });
    if (stop_.stop_requested()) return false;
    Slot& s = slots_.emplace_back();
    s.pieces = s.left = pieces = job->Pieces();
    s.job = std::move(job);
    pending_ += pieces;
    ready_first = pieces == 0 && slots_.size() == 1;
  }
  // Only the threads the job can use are woken; a job without pieces wakes
  // none, and the consumer only when it is the one it waits for.
  if (pieces == 1) work_cv_.notify_one();
  if (pieces > 1) work_cv_.notify_all();
  if (ready_first) out_cv_.notify_one();
  return true;
}

void OrderedWork::Close() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  out_cv_.notify_all();
}

std::unique_ptr<OrderedJob> OrderedWork::Next() {
  std::unique_ptr<OrderedJob> job;
  {
    std::unique_lock lk(mu_);
    // A finished job behind an unfinished one stays in its slot and counts against the window, so
    // a slow front job can block Add.
    out_cv_.wait(lk, stop_.get_token(), [&] { return slots_.empty() ? closed_ : slots_.front().left == 0; });
    if (stop_.stop_requested() || slots_.empty()) return nullptr;
    job = std::move(slots_.front().job);
    slots_.pop_front();
  }
  room_cv_.notify_one();  // only the producer waits for room
  return job;
}

void OrderedWork::Run(std::stop_token st) {
  std::unique_lock lk(mu_);
  for (;;) {
    Slot* slot = nullptr;
    size_t piece = 0;
    if (!work_cv_.wait(lk, st, [&] {
          if (pending_ == 0) return false;
          for (Slot& s : slots_) {
            if (s.taken < s.pieces) {
              slot = &s;
              return true;
            }
          }
          return false;
        })) {
      return;
    }
    piece = slot->taken++;
    --pending_;
    lk.unlock();
    // Runs without the lock; Next cannot pop this slot meanwhile, because left still counts the
    // piece until the lock is held again.
    slot->job->RunPiece(piece, st);
    lk.lock();
    // The consumer waits for the oldest job alone.
    if (--slot->left == 0 && slot == &slots_.front()) out_cv_.notify_one();
  }
}

}  // namespace nubrix::pack
