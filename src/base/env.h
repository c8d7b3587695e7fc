// The process environment as UTF-8. On Windows the narrow getenv gives the
// ANSI code page's reading of a value (a certificate file or a proxy under a
// user folder named outside it comes back mangled), so values are read as
// UTF-16 there.
#pragma once

#include <optional>
#include <string>

namespace nubrix {

// The value of the variable `name`, or nothing when it is not set.
std::optional<std::string> GetEnv(const char* name);

}  // namespace nubrix
