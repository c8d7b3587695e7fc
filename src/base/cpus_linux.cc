#include "base/cpus.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace nubrix {

size_t UsableCpus() {
  // The set grows until it holds every CPU the kernel knows of, so a
  // machine with more than CPU_SETSIZE CPUs is still counted whole.
  for (size_t n = CPU_SETSIZE; n <= (size_t{1} << 16); n *= 2) {
    cpu_set_t* set = CPU_ALLOC(n);
    if (set == nullptr) break;
    size_t bytes = CPU_ALLOC_SIZE(n);
    int rc = sched_getaffinity(0, bytes, set);
    int count = rc == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (rc == 0) return std::max(count, 1);
    if (errno != EINVAL) break;
  }
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace nubrix
