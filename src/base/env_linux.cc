#include <cstdlib>

#include "base/env.h"

namespace nubrix {

std::optional<std::string> GetEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace nubrix
