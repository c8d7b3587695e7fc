// SHA-256 for the publisher tool: the agent's own digest helpers.
#pragma once

#include "tools/sha256.h"

namespace nubrix::packtool {

using Digest = tools::Sha256Digest;
using tools::Sha256;
using tools::Sha256Of;

}  // namespace nubrix::packtool
