#include <malloc.h>

#include "base/heap.h"

namespace nubrix {

// The C runtime's heap gives its free blocks back; the process heap below
// it decommits free pages on its own.
void ReturnFreeHeap() { ::_heapmin(); }

}  // namespace nubrix
