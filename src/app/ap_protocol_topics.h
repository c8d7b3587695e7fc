// The topics of the `ap-protocol` bus client: the requests another start of
// the agent hands over through the message window.
#pragma once

#include <cstdint>

#include "event/topic.h"
#include "platform/ap_window.h"

namespace nubrix::topics::ap_protocol {

using event::NoData;

inline constexpr event::Topic<NoData> kRequestActivateUi{"ap-protocol/request-activate-ui"};
inline constexpr event::Topic<NoData> kRequestQuit{"ap-protocol/request-quit"};
// The Pid to launch or download.
inline constexpr event::Topic<uint16_t> kRequestLaunchGame{"ap-protocol/request-launch-game"};
inline constexpr event::Topic<uint16_t> kRequestDownloadGame{"ap-protocol/request-download-game"};
inline constexpr event::Topic<platform::RequestLinkAccount> kRequestLinkAccount{"ap-protocol/request-link-account"};

}  // namespace nubrix::topics::ap_protocol
