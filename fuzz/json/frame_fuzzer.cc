// Feeds arbitrary frames to the remote-control decoder the way the handler
// does: the envelope, every command's parameter record from its raw data,
// the reply that carries data back, and the frame's log line. Nothing may
// crash, recurse without bound or take memory far beyond the frame's size
// (scripts/fuzz.sh runs it with -rss_limit_mb=256). The decoder skips what
// no command reads while it parses; every command must still see exactly
// what a decoding of the whole document gives it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "log/frame_text.h"
#include "tools/json_read.h"
#include "ws/protocol.h"

namespace {

namespace ws = nubrix::ws;

// What the commands make of a command's data, as one text.
std::string Commands(std::string_view data) {
  std::string out;
  auto err = [&](const nubrix::Error& e) { out += e ? "E:" + e.Text() + ";" : "ok;"; };
  auto pid = ws::DecodePidRequest(data);
  err(pid.err);
  out += std::to_string(pid.value.Pid) + ";";
  auto info = ws::DecodeLaunchInfoRequest(data);
  err(info.err);
  out += std::to_string(info.value.Pid) + info.value.Locale + "|" + info.value.Region + ";";
  auto play = ws::DecodePlayRequest(data);
  err(play.err);
  out += std::to_string(play.value.Pid) + play.value.Locale + "|" + play.value.Config + "|" + play.value.Value.Sid +
         "|" + std::to_string(play.value.Value.Pid) + play.value.Value.Region + ";";
  auto banners = ws::DecodeBannersRequest(data);
  err(banners.err);
  for (const ws::Banner& b : banners.value) {
    out += b.ViewId + "|" + b.Behavior + "|" + b.Campaign + "|" + b.ImagePath + "|" + b.Text + "|" +
           std::to_string(b.Pid) + ",";
  }
  return out;
}

// The envelope decoded from the whole document.
nubrix::Result<ws::RequestPacket> Reference(std::string_view frame) {
  auto [j, err] = nubrix::tools::ParseJson(frame);
  if (err) return err;
  if (!j.is_object()) return nubrix::Error("not an object");
  ws::RequestPacket p;
  if (auto e = nubrix::tools::ReadJsonString(j, "Action", p.Action)) return e;
  if (auto e = nubrix::tools::ReadJsonInt(j, "From", p.From)) return e;
  const auto* data = nubrix::tools::FindFold(j, "Data");
  if (!data || data->is_null()) return p;
  if (!data->is_object()) return nubrix::Error("json: cannot unmarshal into field Data");
  if (auto e = nubrix::tools::ReadJsonString(*data, "action", p.Data.Action)) return e;
  if (auto e = nubrix::tools::ReadJsonInt(*data, "id", p.Data.Id)) return e;
  if (auto e = nubrix::tools::ReadJsonRaw(*data, "data", p.Data.Data)) return e;
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(bytes), size);
  if (nubrix::log::FrameLogText(frame).size() > 5 * nubrix::log::kFrameLogBytes) {
    std::abort();  // each shown byte is at most four in the line
  }
  // The input is also what a command's data may be on its own.
  (void)Commands(frame);
  auto [packet, err] = ws::DecodeRequestPacket(frame);
  auto [whole, werr] = Reference(frame);
  if (err.IsNil() != werr.IsNil() || err.Text() != werr.Text()) std::abort();
  if (err) return 0;
  if (packet.Action != whole.Action || packet.From != whole.From || packet.Data.Action != whole.Data.Action ||
      packet.Data.Id != whole.Data.Id || Commands(packet.Data.Data) != Commands(whole.Data.Data)) {
    std::abort();
  }
  ws::JsonRpcResponse reply;
  reply.Action = packet.Data.Action;
  reply.Id = packet.Data.Id;
  if (!packet.Data.Data.empty()) reply.Data = packet.Data.Data;
  // Raw data the decoder handed on is JSON the encoder takes back.
  if (ws::EncodeResponsePacket(reply).err) std::abort();
  return 0;
}
