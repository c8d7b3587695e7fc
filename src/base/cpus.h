// How many threads this process can run at once. A player's agent, or a
// build machine's tool, may be kept to a few cores of a large machine
// (taskset, a container's cpuset, a job object); sizing thread pools by the
// machine's core count then starts threads that only wait for each other.
#pragma once

#include <cstddef>

namespace nubrix {

// The CPUs the process may run on (its affinity), at least 1. Falls back to
// the machine's core count when the affinity cannot be read.
size_t UsableCpus();

}  // namespace nubrix
