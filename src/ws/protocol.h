// The remote-control protocol: the envelope of the service's commands and
// of the agent's replies and reports, and the commands' parameter records.
// Incoming keys match without regard to case; outgoing keys are written
// exactly as the service expects them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace nubrix::ws {

// The command inside an incoming frame.
struct JsonRpcRequest {
  std::string Action;  // "action"
  uint32_t Id = 0;     // "id"
  std::string Data;    // "data" as raw JSON; "" when absent or null
};

struct RequestPacket {
  std::string Action;  // "Action": must be "receivedData"
  uint32_t From = 0;   // "From"
  JsonRpcRequest Data;
};

struct JsonRpcError {
  int Code = 1;
  std::string Message;
};

struct JsonRpcResponse {
  std::string Action;
  uint32_t Id = 0;
  bool Success = true;
  std::optional<JsonRpcError> Error;
  std::optional<std::string> Data;  // raw JSON
};

inline constexpr char kReceivedData[] = "receivedData";
inline constexpr char kSendData[] = "sendData";

// Fails for anything that is not a JSON object of that shape.
Result<RequestPacket> DecodeRequestPacket(std::string_view frame);
// {"Action":"sendData","Data":{"action":..,"id":..,"success":..[,"error":..][,"data":..]}}
Result<std::string> EncodeResponsePacket(const JsonRpcResponse& r);

// Parameter records.
struct PidRequest {
  uint16_t Pid = 0;
};
struct LaunchInfoRequest {
  uint16_t Pid = 0;
  std::string Locale;
  std::string Region;
};
struct PlayValue {
  std::string Sid;
  uint16_t Pid = 0;
  std::string Region;
};
struct PlayRequest {
  uint16_t Pid = 0;
  std::string Locale;
  PlayValue Value;
  std::string Config;
};
struct Banner {
  std::string ViewId;
  std::string Behavior;
  std::string Campaign;
  std::string ImagePath;
  std::string Text;
  uint16_t Pid = 0;
};

// Each decodes the command's raw "data"; absent data reads as an empty
// record.
Result<PidRequest> DecodePidRequest(std::string_view data);
Result<LaunchInfoRequest> DecodeLaunchInfoRequest(std::string_view data);
Result<PlayRequest> DecodePlayRequest(std::string_view data);
Result<std::vector<Banner>> DecodeBannersRequest(std::string_view data);

// Answer and report records.
struct VersionResponse {
  std::string ComputerName;
  std::string UserName;
  std::string UpdateBranch;
  std::string Uuid;
};
inline constexpr char kApplicationType[] = "accesspoint";
inline constexpr char kApplicationVersion[] = "5.2.3";
inline constexpr char kProtocolVersion[] = "1";

struct LaunchInfoResponse {
  uint16_t Pid = 0;
  std::string Locale;
  std::string Region;
  std::vector<std::string> Labels;  // empty: written as null
};

struct Message {
  uint16_t Pid = 0;
  std::string Code;  // "fail_download_game", "not_found_game", ...
  std::string Type;
  std::string Raw;
};

std::string EncodeVersionResponse(const VersionResponse& v);
std::string EncodeLaunchInfoResponse(const LaunchInfoResponse& r);
std::string EncodeMessage(const Message& m);

}  // namespace nubrix::ws
