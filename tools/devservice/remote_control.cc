#include "remote_control.h"

namespace nubrix::devservice {

using Json = nlohmann::ordered_json;

std::optional<Json> BuildRemoteCommand(const Json& command, const AuthState& auth, std::string* error) {
  if (!command.is_object() || !command.contains("action") || !command["action"].is_string()) {
    *error = "want {action, id, data}";
    return std::nullopt;
  }
  Json data = command.contains("data") ? command["data"] : Json();
  if (command.contains("encrypt_sid")) {
    // The play command's protection, with the access token of the identity.
    auto id = auth.Find(command.value("uuid", std::string()));
    if (!id) {
      *error = "no identity to encrypt for";
      return std::nullopt;
    }
    if (!command["encrypt_sid"].is_string()) {
      *error = "encrypt_sid must be a text";
      return std::nullopt;
    }
    if (!data.is_object()) data = Json::object();
    data["value"]["sid"] = EncryptSid(id->access_token, command["encrypt_sid"].get<std::string>());
  }
  Json inner = {{"action", command["action"]}, {"id", command.value("id", 0)}};
  if (!data.is_null()) inner["data"] = data;
  return Json{{command.value("outer_key", std::string("Action")), command.value("outer_action", std::string("receivedData"))},
              {"From", 0},
              {"Data", inner}};
}

Json RemoteReplies(const WsHub& hub, const std::string& path, uint64_t after) {
  Json list = Json::array();
  for (const auto& r : hub.Received(path, after)) {
    if (r.kind != "text") continue;
    Json frame = Json::parse(r.data, nullptr, false);
    list.push_back({{"seq", r.seq}, {"frame", frame.is_discarded() ? Json(r.data) : frame}});
  }
  return list;
}

}  // namespace nubrix::devservice
