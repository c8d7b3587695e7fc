// How a frame of the remote-control or telemetry link shows in a log line.
// A frame comes from the network: it may be megabytes long, hold a session
// id or a token, or carry line breaks that would forge log lines. So only
// its head is shown, with its length, the values of secret members are
// redacted as registered secrets are (first 4 characters and "…"), and
// control characters are escaped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nubrix::log {

inline constexpr size_t kFrameLogBytes = 512;

// The members whose values never reach a line, matched without regard to
// case, as the decoders match keys: "sid", "token", "access_token",
// "refresh_token".
bool IsSecretMember(std::string_view decoded_key);

// At most `keep` bytes of the frame (cut at a character boundary), then
// "… (<n> bytes)" when it was longer.
std::string FrameLogText(std::string_view frame, size_t keep = kFrameLogBytes);

}  // namespace nubrix::log
