/*
 * Names the system and processor that the Linux build targets.
 */
#include "app/build_info.h"

namespace nubrix::app {

constinit const std::string_view kOs = "linux";
constinit const std::string_view kArch = "amd64";

}  // namespace nubrix::app
