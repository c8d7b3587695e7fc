// A Unix time in the local zone as 2024-03-05T14:07:09+02:00 (whole
// seconds, offset always written as +hh:mm / -hh:mm).
#pragma once

#include <cstdint>
#include <string>

namespace nubrix::distribution {

std::string LocalTimeText(int64_t unix_seconds);

}  // namespace nubrix::distribution
