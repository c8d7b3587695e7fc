// Who this program is, as the service sees it. The platform ids use Go's
// naming because the service's update channel and telemetry expect it.
// Below every library so the agent and the tools beside it agree.
#pragma once

#include <string_view>

namespace nubrix::build_info {

inline constexpr std::string_view kAppName = "launcher";
inline constexpr std::string_view kVersion = "5.2.3";

// "linux"/"amd64" on Linux, "windows"/"386" for the Windows build; defined by
// the platform's build_info_<os>.cc.
extern const std::string_view kOs;
extern const std::string_view kArch;

}  // namespace nubrix::build_info
