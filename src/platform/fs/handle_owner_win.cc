/*
 * Turns the stored integer back into a HANDLE and closes it once.
 */
#include <windows.h>

#include "platform/fs/handle_owner.h"

namespace nubrix::platform::internal {

void HandleOwner::CloseQuietly() {
  if (fd_ >= 0) CloseHandle(reinterpret_cast<HANDLE>(std::exchange(fd_, -1)));
}

}  // namespace nubrix::platform::internal
