#include "base/build_info.h"

namespace nubrix::build_info {

constinit const std::string_view kOs = "linux";
constinit const std::string_view kArch = "amd64";

}  // namespace nubrix::build_info
