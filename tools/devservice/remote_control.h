// The website's way to an agent: a command wrapped in the frame the
// service sends on the remote-control link, and the frames the agent sent
// back, decoded. Shared by the admin API (tests, the demo) and the play
// page's own API, so both speak to the agent exactly alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "auth_api.h"
#include "ws_hub.h"

namespace nubrix::devservice {

// `command` is {"action", "id", "data"} with the optional members the admin
// API documents ("encrypt_sid", "uuid", "outer_key", "outer_action").
// nullopt with `*error` set when the command cannot be sent.
std::optional<nlohmann::ordered_json> BuildRemoteCommand(const nlohmann::ordered_json& command, const AuthState& auth,
                                                         std::string* error);

// The agent's text frames on `path` after sequence number `after`:
// [{"seq", "frame"}], a frame that is not JSON kept as its text.
nlohmann::ordered_json RemoteReplies(const WsHub& hub, const std::string& path, uint64_t after);

}  // namespace nubrix::devservice
