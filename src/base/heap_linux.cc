#include <malloc.h>

#include "base/heap.h"

namespace nubrix {

// glibc trims every arena, not only the main one, and releases the free
// pages inside them too.
void ReturnFreeHeap() { ::malloc_trim(0); }

}  // namespace nubrix
