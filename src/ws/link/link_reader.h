// Reading one WebSocket link until it fails, shared by the remote-control
// connector and the telemetry connection: text frames go to `on_text`,
// other frames are ignored, and a server that sends no ping within
// `ping_wait` (counted from the start, then from each ping) gets its
// connection closed, which ends the reading. Pongs are sent by the
// connection itself.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "net/websocket.h"

namespace nubrix::ws {

inline constexpr std::chrono::milliseconds kPingWait{70000};

// Returns the error that ended the reading. A stop of `st` closes the
// connection.
Error ReadLink(net::WsConn& conn, std::chrono::milliseconds ping_wait,
               const std::function<void(std::string)>& on_text, std::stop_token st);

}  // namespace nubrix::ws
