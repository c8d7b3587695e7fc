// Ownership bookkeeping shared by both platforms' mutex.
#include "platform/mutex.h"

namespace nubrix::platform {

Error Mutex::Acquire(std::chrono::nanoseconds timeout) {
  if (owned_) return {};
  if (Error err = wait(timeout)) return err;
  owned_ = true;
  return {};
}

}  // namespace nubrix::platform
