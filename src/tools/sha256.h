// SHA-256 of a whole file, streamed in large reads so big game files never
// sit in memory.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tools/error.h"

namespace nubrix::tools {

using Sha256Digest = std::array<uint8_t, 32>;

Result<Sha256Digest> Sha256file(const std::string& path);

}  // namespace nubrix::tools
