// The topics of the request handler (bus client `handler`). Frames travel as
// the bytes of one message in a std::string.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "auth/records.h"
#include "event/topic.h"
#include "game/descriptor/records.h"
#include "ws/protocol.h"

namespace nubrix::topics::handler {

using event::NoData;

// Subscribed.
// One incoming frame (forwarded from connector/received).
inline constexpr event::Topic<std::string> kHandle{"handler/handle"};
inline constexpr event::Topic<auth::Uuid> kUuid{"handler/uuid"};
// The current play-request decoder; null for none.
inline constexpr event::Topic<auth::DecoderPtr> kDecoder{"handler/decoder"};
// The state report: Pid to game state.
inline constexpr event::Topic<std::map<uint16_t, nubrix::game::State>> kInfo{"handler/info"};
inline constexpr event::Topic<ws::Message> kMessage{"handler/message"};
inline constexpr event::Topic<ws::LaunchInfoResponse> kLaunchInfo{"handler/launch-info"};

// Published.
// One complete message to send (forwarded to connector/send).
inline constexpr event::Topic<std::string> kRequestSend{"handler/request-send"};
inline constexpr event::Topic<uint16_t> kRequestInfo{"handler/request-info"};
inline constexpr event::Topic<ws::LaunchInfoRequest> kRequestLaunchInfo{"handler/request-launch-info"};
inline constexpr event::Topic<nubrix::game::ExecRequest> kRequestExec{"handler/request-exec"};
// Also published by the manager loop to itself.
inline constexpr event::Topic<nubrix::game::DownloadRequest> kRequestDownload{"handler/request-download"};
inline constexpr event::Topic<uint16_t> kRequestPause{"handler/request-pause"};
inline constexpr event::Topic<uint16_t> kRequestCheck{"handler/request-check"};
inline constexpr event::Topic<uint16_t> kRequestCancelCheck{"handler/request-cancel-check"};
inline constexpr event::Topic<uint16_t> kRequestUpdate{"handler/request-update"};
inline constexpr event::Topic<uint16_t> kRequestCancelUpdate{"handler/request-cancel-update"};
inline constexpr event::Topic<uint16_t> kRequestStop{"handler/request-stop"};
inline constexpr event::Topic<uint16_t> kRequestRemove{"handler/request-remove"};
inline constexpr event::Topic<uint16_t> kRequestOpenLocation{"handler/request-open-location"};
inline constexpr event::Topic<NoData> kSelfUpdate{"handler/self-update"};
// Forwarded to korvex/banners.
inline constexpr event::Topic<std::vector<ws::Banner>> kBanners{"handler/banners"};

}  // namespace nubrix::topics::handler
