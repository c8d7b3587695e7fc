#include "pack/content/ordered_work.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace nubrix::pack {
namespace {

// Pieces that wait for each other to show they run at the same time; the
// wait is bounded only so that a fault fails the test instead of hanging.
class Meeting {
 public:
  void Arrive(const char* who) {
    std::unique_lock lk(mu_);
    arrived_.push_back(who);
    cv_.notify_all();
  }
  bool WaitFor(size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return arrived_.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<const char*> arrived_;
};

struct TestJob : OrderedJob {
  TestJob(int id, size_t pieces, std::function<void(size_t)> fn) : id(id), pieces(pieces), fn(std::move(fn)) {}
  size_t Pieces() const override { return pieces; }
  void RunPiece(size_t i, std::stop_token) override { fn(i); }
  int id;
  size_t pieces;
  std::function<void(size_t)> fn;
};

int IdOf(const std::unique_ptr<OrderedJob>& job) { return job ? static_cast<TestJob&>(*job).id : -1; }

TEST(OrderedWorkTest, PiecesOfOneJobRunSideBySideAndJobsLeaveInOrder) {
  std::stop_source stop;
  OrderedWork work(2, 4, stop.get_token());
  // Both pieces of the first job wait until both have started: only two
  // threads working on one job at once get past this.
  Meeting both;
  bool met = true;
  std::mutex met_mu;
  ASSERT_TRUE(work.Add(std::make_unique<TestJob>(0, 2, [&](size_t) {
    both.Arrive("piece");
    bool ok = both.WaitFor(2);
    std::lock_guard lk(met_mu);
    met = met && ok;
  })));
  // The second job's single piece waits for the third, which finishes
  // first, yet they come out in the order they went in.
  Meeting third_done;
  ASSERT_TRUE(work.Add(std::make_unique<TestJob>(1, 1, [&](size_t) { EXPECT_TRUE(third_done.WaitFor(1)); })));
  ASSERT_TRUE(work.Add(std::make_unique<TestJob>(2, 1, [&](size_t) { third_done.Arrive("third"); })));
  ASSERT_TRUE(work.Add(std::make_unique<TestJob>(3, 0, nullptr)));
  work.Close();
  std::vector<int> order;
  while (auto job = work.Next()) order.push_back(IdOf(job));
  EXPECT_TRUE(met);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(OrderedWorkTest, AFullWindowHoldsTheProducerUntilStoppedAndStopEndsTheConsumer) {
  std::stop_source stop;
  OrderedWork work(1, 2, stop.get_token());
  Meeting release;
  auto blocked = [&](size_t) { release.WaitFor(1); };
  ASSERT_TRUE(work.Add(std::make_unique<TestJob>(0, 1, blocked)));
  ASSERT_TRUE(work.Add(std::make_unique<TestJob>(1, 1, blocked)));
  Meeting trying;
  auto third = std::async(std::launch::async, [&] {
    trying.Arrive("third");
    return work.Add(std::make_unique<TestJob>(2, 0, nullptr));
  });
  auto next = std::async(std::launch::async, [&] {
    trying.Arrive("next");
    return IdOf(work.Next());
  });
  ASSERT_TRUE(trying.WaitFor(2));
  // Gives both calls a moment to get stuck; a pool that let them through
  // fails below, a slow machine only makes the check weaker.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop.request_stop();
  release.Arrive("release");
  // The window was full and nothing was taken out, so the third job never
  // got in; the first job's piece was still running, so nothing came out.
  EXPECT_FALSE(third.get());
  EXPECT_EQ(next.get(), -1);
  EXPECT_EQ(IdOf(work.Next()), -1);
}

}  // namespace
}  // namespace nubrix::pack
