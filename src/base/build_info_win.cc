#include "base/build_info.h"
#include "base/version_stamp.h"

namespace nubrix::build_info {

// Read from this file by the self-updater of another build (and by the
// reference service): kept although nothing here refers to it.
[[gnu::used]] constinit const auto kVersionStamp = MakeVersionStamp();

// The Windows build is a 32-bit program.
constinit const std::string_view kOs = "windows";
constinit const std::string_view kArch = "386";

}  // namespace nubrix::build_info
