#include "base/cpus.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <thread>

namespace nubrix {

size_t UsableCpus() {
  // The process's mask covers its own processor group; a process is only
  // ever scheduled within one group unless it asks for more, which this
  // program never does.
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<size_t>(std::popcount(static_cast<unsigned long long>(process)));
  }
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace nubrix
