#pragma once

#include <string>

#include "base/error.h"

namespace nubrix::platform {

// The full path of the running program.
Result<std::string> ExecutablePath();

}  // namespace nubrix::platform
