/*
 * Closes the descriptor once: the field becomes -1 before close runs.
 */
#include <unistd.h>

#include "platform/fs/handle_owner.h"

namespace nubrix::platform::internal {

void HandleOwner::CloseQuietly() {
  if (fd_ >= 0) ::close(static_cast<int>(std::exchange(fd_, -1)));
}

}  // namespace nubrix::platform::internal
