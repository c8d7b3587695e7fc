#include "app/build_info.h"

namespace nubrix::app {

// The Windows build is a 32-bit program.
constinit const std::string_view kOs = "windows";
constinit const std::string_view kArch = "386";

}  // namespace nubrix::app
