#include "base/build_info.h"

namespace nubrix::build_info {

// The Windows build is a 32-bit program.
constinit const std::string_view kOs = "windows";
constinit const std::string_view kArch = "386";

}  // namespace nubrix::build_info
