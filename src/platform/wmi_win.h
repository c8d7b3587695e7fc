// Running a WQL query and mapping each row to the properties asked for.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace nubrix::platform {

struct WmiValue {
  std::string text;     // strings, and numbers in decimal
  uint64_t number = 0;  // numbers, and strings that hold one
};
using WmiRow = std::map<std::string, WmiValue>;

// How long one query may take, connection included, before it fails.
inline constexpr std::chrono::seconds kWmiQueryLimit{5};

// The rows of `query` with the listed properties (missing ones empty), or
// an error when WMI has not answered within `limit`.
Result<std::vector<WmiRow>> WmiQuery(const std::string& query, const std::vector<std::string>& properties,
                                     std::chrono::milliseconds limit = kWmiQueryLimit);

}  // namespace nubrix::platform
