/*
 * Keeps one setup pointer per thread, null until set on that same thread.
 */
#include "base/thread_start.h"

namespace nubrix {
namespace {
thread_local ThreadSetup inherited = nullptr;
}  // namespace

void SetInheritedThreadSetup(ThreadSetup setup) { inherited = setup; }

ThreadSetup InheritedThreadSetup() { return inherited; }

}  // namespace nubrix
