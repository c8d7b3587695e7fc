// The process heap, between pieces of work.
#pragma once

namespace nubrix {

// Gives the memory the heap holds free back to the system. The C library
// keeps what the threads of a finished task freed in its per-thread arenas
// (the content pipeline's parallel workers allocate in many of them), so
// without this the resident size grows to the largest task's peak and stays
// there. Costs a walk over the free lists: call it when a task has ended,
// not in a loop.
void ReturnFreeHeap();

}  // namespace nubrix
