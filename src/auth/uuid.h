// The PC's identity at the service is a UUID; these are its text forms.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace nubrix::auth {

using Uuid = std::array<uint8_t, 16>;

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower-case hex.
std::string UuidToString(const Uuid& uuid);
// The standard forms: 36 characters with hyphens, optionally inside braces
// or after "urn:uuid:", or 32 hex digits; either case.
Result<Uuid> ParseUuid(std::string_view text);
bool IsZeroUuid(const Uuid& uuid);

}  // namespace nubrix::auth
