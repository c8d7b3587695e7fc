/*
 * Translates between the link's JSON text and the records the handler works with. Decoding has two
 * stages: DecodeRequestPacket reads the envelope and keeps the command's data as raw text, and the
 * decoder for that action reads the text later, since its shape depends on the action. Encoding
 * mirrors this: a body is first made as JSON text, and EncodeResponsePacket then places it inside
 * the envelope. Failures come back as error values for the caller to answer or log.
 */
#include "ws/protocol.h"

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/gofmt.h"
#include "base/json_depth.h"
#include "tools/json_read.h"

namespace nubrix::ws {
namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// Compact output on one line. Invalid UTF-8 is replaced instead of throwing, which matters twice
// for bodies: EncodeResponsePacket parses them again, and the parser would reject the bad bytes.
std::string Dump(const OJson& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The raw data as an object; absent or null data is an empty record.
Result<Json> DataObject(std::string_view data, std::string_view record) {
  // Lets commands leave out their parameters: the record then keeps its defaults. `record` serves
  // only the error text, so a list sent to pause is reported as an array that does not fit
  // PidRequest.
  if (data.empty()) return Json::object();
  auto [j, err] = tools::ParseJson(data);
  if (err) return err;
  if (j.is_null()) return Json::object();
  if (!j.is_object()) return Errorf("json: cannot unmarshal %s into Go value of type %s", j.type_name(), record);
  return j;
}

bool OneOf(const Json& key, std::initializer_list<std::string_view> names) {
  // Valid for key events only, where the parsed value is a string; get_ref throws on other kinds.
  const std::string& k = key.get_ref<const std::string&>();
  for (std::string_view n : names) {
    if (EqualFold(k, n)) return true;
  }
  return false;
}

// A frame as far as the handler reads it: the envelope's members, the
// command's, and in the command's data the members some command's record
// reads (names matched without regard to case, as the decoders match them;
// a list as data keeps its kind but not its elements, which no command
// reads). The rest is skipped while parsing, so a frame padded with
// megabytes of other members costs little beyond its own text.
Result<Json> ParseFrame(std::string_view frame) {
  // Comes before the parser, so a frame nested too deeply is refused before a value is built from
  // it.
  if (Error err = CheckJsonDepth(frame)) return err;
  bool data_next = false;  // the last member named at the command's level is its data
  bool data_list = false;  // inside a list given as the command's data
  // Depth counts the containers already open: envelope keys are at 1, the command's keys at 2 and
  // its parameters at 3. In {"Data":{"data":{"pid":7,"pad":[1]}}} the parser keeps pid and drops
  // pad with its value. Keys deeper than 3, such as sid inside value, are all kept. A new
  // parameter of a command must be added to the list for depth 3, or its decoder will never see
  // it.
  auto keep = [&](int depth, Json::parse_event_t event, Json& parsed) {
    using E = Json::parse_event_t;
    if (event == E::key) {
      if (depth == 1) return OneOf(parsed, {"Action", "From", "Data"});
      if (depth == 2) {
        data_next = OneOf(parsed, {"data"});
        data_list = false;
        return OneOf(parsed, {"action", "id", "data"});
      }
      if (depth == 3) return OneOf(parsed, {"pid", "locale", "region", "value", "config", "banners"});
      return true;
    }
    const bool starts_value = event == E::value || event == E::array_start || event == E::object_start;
    // A list's elements have no key to filter by, so its start is remembered here. "data":[1,2]
    // becomes an empty list, which DataObject can still refuse by its kind.
    if (depth == 2 && starts_value) data_list = data_next && event == E::array_start;
    // End events pass, because refusing one would discard the whole container. The next key at
    // depth 2 clears data_list, so members after the list are read normally.
    return !(depth == 3 && data_list && starts_value);
  };
  Json j = Json::parse(frame.begin(), frame.end(), keep, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Error("invalid JSON");
  return j;
}

// The reads in the braces have all run, left to right, before this looks at them. The earliest
// error wins, but later fields may have been filled already, so callers drop the record on
// failure.
Error First(std::initializer_list<Error> errs) {
  for (const Error& e : errs) {
    if (e) return e;
  }
  return {};
}

}  // namespace

Result<RequestPacket> DecodeRequestPacket(std::string_view frame) {
  auto [j, err] = ParseFrame(frame);
  if (err) return err;
  if (!j.is_object()) return Error("not an object");
  RequestPacket p;
  if (Error e = First({tools::ReadJsonString(j, "Action", p.Action), tools::ReadJsonInt(j, "From", p.From)})) return e;
  const Json* data = tools::FindFold(j, "Data");
  // A packet without a command is not an error here; its action stays empty, and the handler would
  // answer it as an unknown method.
  if (!data || data->is_null()) return p;
  if (!data->is_object()) return Error("json: cannot unmarshal into field Data");
  if (Error e = First({tools::ReadJsonString(*data, "action", p.Data.Action), tools::ReadJsonInt(*data, "id", p.Data.Id),
                       tools::ReadJsonRaw(*data, "data", p.Data.Data)})) {
    return e;
  }
  return p;
}

Result<std::string> EncodeResponsePacket(const JsonRpcResponse& r) {
  OJson inner;
  inner["action"] = r.Action;
  inner["id"] = r.Id;
  inner["success"] = r.Success;
  if (r.Error) inner["error"] = OJson{{"code", r.Error->Code}, {"message", r.Error->Message}};
  if (r.Data) {
    // Parsed so that the body goes in as a JSON value and not as a quoted string. A body of {} for
    // pause with id 5 gives {"action":"pause","id":5,"success":true,"data":{}} as the inner
    // object.
    OJson data = OJson::parse(*r.Data, nullptr, false);
    if (data.is_discarded()) return Error("json: error calling MarshalJSON: invalid data");
    inner["data"] = std::move(data);
  }
  OJson outer;
  outer["Action"] = kSendData;
  outer["Data"] = std::move(inner);
  return Dump(outer);
}

Result<PidRequest> DecodePidRequest(std::string_view data) {
  auto [j, err] = DataObject(data, "PidRequest");
  if (err) return err;
  PidRequest r;
  if (Error e = tools::ReadJsonInt(j, "pid", r.Pid)) return e;
  return r;
}

Result<LaunchInfoRequest> DecodeLaunchInfoRequest(std::string_view data) {
  auto [j, err] = DataObject(data, "LaunchInfoRequest");
  if (err) return err;
  LaunchInfoRequest r;
  if (Error e = First({tools::ReadJsonInt(j, "pid", r.Pid), tools::ReadJsonString(j, "locale", r.Locale),
                       tools::ReadJsonString(j, "region", r.Region)})) {
    return e;
  }
  return r;
}

Result<PlayRequest> DecodePlayRequest(std::string_view data) {
  auto [j, err] = DataObject(data, "PlayRequest");
  if (err) return err;
  PlayRequest r;
  if (Error e = First({tools::ReadJsonInt(j, "pid", r.Pid), tools::ReadJsonString(j, "locale", r.Locale),
                       tools::ReadJsonString(j, "config", r.Config)})) {
    return e;
  }
  // An absent or null value leaves the session id empty, which Handler::play takes as a request to
  // download.
  if (const Json* v = tools::FindFold(j, "value"); v && !v->is_null()) {
    if (!v->is_object()) return Error("json: cannot unmarshal into field value");
    if (Error e = First({tools::ReadJsonString(*v, "sid", r.Value.Sid), tools::ReadJsonInt(*v, "pid", r.Value.Pid),
                         tools::ReadJsonString(*v, "region", r.Value.Region)})) {
      return e;
    }
  }
  return r;
}

Result<std::vector<Banner>> DecodeBannersRequest(std::string_view data) {
  auto [j, err] = DataObject(data, "BannersRequest");
  if (err) return err;
  std::vector<Banner> out;
  const Json* list = tools::FindFold(j, "banners");
  if (!list || list->is_null()) return out;
  if (!list->is_array()) return Error("json: cannot unmarshal into field banners");
  for (const Json& item : *list) {
    Banner b;
    // A null item still adds a Banner with default fields, so the result has as many entries as
    // the list. One malformed item fails the whole request.
    if (!item.is_null()) {
      if (!item.is_object()) return Error("json: cannot unmarshal into Banner");
      if (Error e = First({tools::ReadJsonString(item, "view-id", b.ViewId),
                           tools::ReadJsonString(item, "behavior", b.Behavior),
                           tools::ReadJsonString(item, "campaign", b.Campaign),
                           tools::ReadJsonString(item, "image-path", b.ImagePath),
                           tools::ReadJsonString(item, "text", b.Text), tools::ReadJsonInt(item, "pid", b.Pid)})) {
        return e;
      }
    }
    out.push_back(std::move(b));
  }
  return out;
}

std::string EncodeVersionResponse(const VersionResponse& v) {
  OJson j;
  j["application_type"] = kApplicationType;
  j["application_version"] = kApplicationVersion;
  j["protocol_version"] = kProtocolVersion;
  j["computer_name"] = v.ComputerName;
  j["user_name"] = v.UserName;
  j["update_branch"] = v.UpdateBranch;
  j["uuid"] = v.Uuid;
  return Dump(j);
}

std::string EncodeLaunchInfoResponse(const LaunchInfoResponse& r) {
  OJson j;
  j["pid"] = r.Pid;
  j["locale"] = r.Locale;
  j["region"] = r.Region;
  // No labels are sent as null, not as an empty list.
  j["labels"] = r.Labels.empty() ? OJson() : OJson(r.Labels);
  return Dump(j);
}

std::string EncodeMessage(const Message& m) {
  OJson j;
  j["pid"] = m.Pid;
  j["code"] = m.Code;
  j["type"] = m.Type;
  j["raw"] = m.Raw;
  return Dump(j);
}

}  // namespace nubrix::ws
