#include "base/cpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace nubrix {
namespace {

// UsableCpus on a thread of its own kept to the first `n` CPUs of the
// test's set (threads inherit it), so the test's thread keeps the set it had.
size_t CountWithin(int n) {
  size_t counted = 0;
  std::thread t([&] {
    cpu_set_t own;
    CPU_ZERO(&own);
    ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; ++cpu) {
      if (CPU_ISSET(cpu, &own)) {
        CPU_SET(cpu, &some);
        ++taken;
      }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    counted = UsableCpus();
  });
  t.join();
  return counted;
}

TEST(UsableCpusTest, FollowsTheAffinityNotTheMachine) {
  cpu_set_t own;
  CPU_ZERO(&own);
  ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
  int available = CPU_COUNT(&own);
  EXPECT_EQ(UsableCpus(), static_cast<size_t>(available));
  EXPECT_EQ(CountWithin(1), 1u);
  if (available >= 2) {
    EXPECT_EQ(CountWithin(2), 2u);
  }
}

}  // namespace
}  // namespace nubrix
