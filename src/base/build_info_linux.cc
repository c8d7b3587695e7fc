#include "base/build_info.h"
#include "base/version_stamp.h"

namespace nubrix::build_info {

// Read from this file by the self-updater of another build (and by the
// reference service): kept although nothing here refers to it.
[[gnu::used]] constinit const auto kVersionStamp = MakeVersionStamp();

constinit const std::string_view kOs = "linux";
constinit const std::string_view kArch = "amd64";

}  // namespace nubrix::build_info
