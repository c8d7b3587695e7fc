// Splitting the relative paths given to SafeDir, shared by both platforms.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace nubrix::platform::internal {

// The elements of `rel` ('/' or '\' between them). Refuses an empty path,
// NULs and empty, "." and ".." elements, so that no element can climb out.
Result<std::vector<std::string>> SplitRelative(std::string_view rel);

// Linux: whether to use openat2 where the kernel has it (on by default);
// tests turn it off to run the element-by-element walk of older kernels.
void UseOpenat2(bool use);

}  // namespace nubrix::platform::internal
