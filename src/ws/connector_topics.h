// The topics of the WebSocket connector (bus client `connector`). Frames
// travel as the bytes of one message in a std::string.
#pragma once

#include <cstdint>
#include <string>

#include "auth/topics.h"
#include "event/topic.h"

namespace nubrix::topics::connector {

using event::NoData;

// Subscribed.
inline constexpr event::Topic<NoData> kStart{"connector/start"};
// Forwarded from authenticator/ws-url.
inline constexpr event::Topic<auth::WsUrl> kWsUrl{"connector/ws-url"};
// One complete message to send (forwarded from handler/request-send).
inline constexpr event::Topic<std::string> kSend{"connector/send"};

// Published: the failed-dial count + 1, before each connection attempt.
inline constexpr event::Topic<int64_t> kRequestWsUrl{"connector/request-ws-url"};
// Published: whether the link is up.
inline constexpr event::Topic<bool> kState{"connector/state"};
// Published: the payload of one text frame.
inline constexpr event::Topic<std::string> kReceived{"connector/received"};

}  // namespace nubrix::topics::connector
