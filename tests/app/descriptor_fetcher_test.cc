// The descriptor fetcher off the manager loop: results carry the loop's
// request id back, a full waiting line refuses at once instead of growing,
// and a stop ends a fetch that hangs.
#include "app/descriptor_fetcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace nubrix::app {
namespace {

using namespace std::chrono_literals;

struct HeldService {
  std::mutex mu;  // guards held and started
  std::condition_variable_any cv;
  bool held = true;
  int started = 0;

  DescriptorFetcher::Fetch Fetch() {
    return [this](const std::string& url, std::stop_token st) -> Result<game::DistributiveConfig> {
      std::unique_lock lk(mu);
      ++started;
      cv.notify_all();
      if (!cv.wait(lk, st, [&] { return !held; })) return Error("stopped");
      game::DistributiveConfig d;
      d.install.id = url;
      return d;
    };
  }
  void AwaitStarted(int n) {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return started >= n; }));
  }
  void Release() {
    std::lock_guard lk(mu);
    held = false;
    cv.notify_all();
  }
};

TEST(DescriptorFetcher, ResultsCarryTheirRequestAndAFullLineRefuses) {
  HeldService service;
  DescriptorFetcher fetcher({}, service.Fetch(), /*workers=*/1, /*max_waiting=*/1);
  ASSERT_TRUE(fetcher.Request(11, 5, "u11"));
  service.AwaitStarted(1);  // the worker holds the first; one may wait
  ASSERT_TRUE(fetcher.Request(12, 6, "u12"));
  EXPECT_FALSE(fetcher.Request(13, 7, "u13")) << "a full line refuses at once";
  service.Release();
  for (auto [request, pid, url] : {std::tuple{11u, 5, "u11"}, std::tuple{12u, 6, "u12"}}) {
    auto r = fetcher.results()->PopFor(10s, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->request, request);
    EXPECT_EQ(r->pid, pid);
    ASSERT_FALSE(r->descriptor.err);
    EXPECT_EQ(r->descriptor.value.install.id, url);
  }
}

TEST(DescriptorFetcher, AStopEndsAHangingFetch) {
  HeldService service;
  std::stop_source ctx;
  DescriptorFetcher fetcher(ctx.get_token(), service.Fetch(), 2, 4);
  ASSERT_TRUE(fetcher.Request(1, 5, "u"));
  service.AwaitStarted(1);
  ctx.request_stop();
  // The destructor joins the workers; the test ends only if the fetch gave way.
}

}  // namespace
}  // namespace nubrix::app
