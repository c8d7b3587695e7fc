// Running a WQL query and mapping each row to the properties asked for.
#pragma once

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

// The rows of `query` with the listed properties (missing ones empty).
Result<std::vector<WmiRow>> WmiQuery(const std::string& query, const std::vector<std::string>& properties);

}  // namespace nubrix::platform
