// Feeds arbitrary frames to the remote-control decoder the way the handler
// does: the envelope, every command's parameter record from its raw data,
// the reply that carries data back, and the frame's log line. Nothing may
// crash, recurse without bound or take memory far beyond the frame's size
// (scripts/fuzz.sh runs it with -rss_limit_mb=256).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "log/frame_text.h"
#include "ws/protocol.h"

namespace {

void DecodeCommands(std::string_view data) {
  (void)nubrix::ws::DecodePidRequest(data);
  (void)nubrix::ws::DecodeLaunchInfoRequest(data);
  (void)nubrix::ws::DecodePlayRequest(data);
  (void)nubrix::ws::DecodeBannersRequest(data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(bytes), size);
  if (nubrix::log::FrameLogText(frame).size() > nubrix::log::kFrameLogBytes + 4 * nubrix::log::kFrameLogBytes) {
    std::abort();  // each shown byte is at most four in the line
  }
  // The input is also what a command's data may be on its own.
  DecodeCommands(frame);
  auto [packet, err] = nubrix::ws::DecodeRequestPacket(frame);
  if (err) return 0;
  DecodeCommands(packet.Data.Data);
  nubrix::ws::JsonRpcResponse reply;
  reply.Action = packet.Data.Action;
  reply.Id = packet.Data.Id;
  if (!packet.Data.Data.empty()) reply.Data = packet.Data.Data;
  // Raw data the decoder handed on is JSON the encoder takes back.
  if (nubrix::ws::EncodeResponsePacket(reply).err) std::abort();
  return 0;
}
