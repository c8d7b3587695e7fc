#include "admin_handler.h"

#include <openssl/evp.h>

#include <charconv>

#include "service.h"

namespace nubrix::devservice {
namespace {

using Json = nlohmann::ordered_json;

Response Ok(Json extra = Json::object()) {
  Json j = {{"ok", true}};
  for (auto& [k, v] : extra.items()) j[k] = v;
  return Response::Json(200, j);
}

Response Fail(int status, const std::string& text) { return Response::Json(status, {{"ok", false}, {"error", text}}); }

uint64_t QueryNumber(const Request& req, std::string_view key, uint64_t fallback) {
  auto v = req.Query(key);
  if (!v) return fallback;
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  return ec == std::errc() && p == v->data() + v->size() ? n : fallback;
}

// The body as a list of objects: one object, or an array of them.
std::optional<std::vector<Json>> BodyObjects(const Request& req) {
  Json j = Json::parse(req.body, nullptr, false);
  if (j.is_object()) return std::vector<Json>{j};
  if (!j.is_array()) return std::nullopt;
  std::vector<Json> out;
  for (auto& e : j) {
    if (!e.is_object()) return std::nullopt;
    out.push_back(e);
  }
  return out;
}

Json LogEntryJson(const LogEntry& e) {
  return {{"seq", e.seq},
          {"method", e.method},
          {"path", e.target},
          {"range", e.range},
          {"body", e.body},
          {"body_cut", e.body_cut},
          {"status", e.status},
          {"bytes_sent", e.bytes_sent},
          {"fault", e.fault},
          {"done", e.done}};
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(n < 0 ? 0 : n);
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(3 * text.size() / 4, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

Response AdminHandler::Handle(const Request& req, std::stop_token) {
  const std::string& p = req.path;
  if (p == "/health") return Ok();
  if (p == "/reset" && req.method == "POST") {
    service_.Reset();
    return Ok();
  }
  if (p == "/knobs") return Knobs(req);
  if (p == "/rpc") return Rpc(req);
  if (p == "/doh") return Doh(req);
  if (p == "/static") return Static(req);
  if (p == "/log") return Log(req);
  if (p.starts_with("/ws/")) return Ws(req);
  if (p == "/auth") return Auth(req);
  if (p == "/rc" || p == "/rc/replies") return RemoteControl(req);
  if (p == "/telemetry") return Telemetry(req);
  if (p == "/korvex") return Korvex(req);
  if (p == "/update") return Update(req);
  return Fail(404, "no such admin endpoint " + p);
}

Response AdminHandler::Knobs(const Request& req) {
  auto& knobs = service_.knobs();
  if (req.method == "GET") {
    Json list = Json::array();
    for (const auto& k : knobs.List()) list.push_back(KnobToJson(k));
    return Ok({{"knobs", list}});
  }
  if (req.method == "DELETE") {
    if (auto prefix = req.Query("prefix")) {
      knobs.Clear(*prefix);
    } else {
      knobs.ClearAll();
    }
    return Ok();
  }
  if (req.method != "POST") return Fail(405, "use GET, POST or DELETE");
  auto objs = BodyObjects(req);
  if (!objs) return Fail(400, "body must be a JSON object or an array of them");
  std::vector<FaultKnob> parsed;
  for (const auto& o : *objs) {
    auto [k, err] = KnobFromJson(o);
    if (err) return Fail(400, err.Text());
    parsed.push_back(std::move(k));
  }
  for (size_t i = 0; i < parsed.size(); ++i) {
    // Several knobs in one call for the same prefix form a sequence.
    bool append = (*objs)[i].value("append", false) ||
                  (i > 0 && std::any_of(parsed.begin(), parsed.begin() + i,
                                        [&](const FaultKnob& k) { return k.prefix == parsed[i].prefix; }));
    knobs.Set(parsed[i], append);
  }
  return Ok();
}

Response AdminHandler::Rpc(const Request& req) {
  auto& rpc = service_.rpc();
  if (req.method == "GET") {
    Json list = Json::array();
    for (const auto& s : rpc.List()) list.push_back(RpcScriptToJson(s));
    return Ok({{"scripts", list}});
  }
  if (req.method == "DELETE") {
    if (auto m = req.Query("method")) {
      rpc.Clear(*m);
    } else {
      rpc.ClearAll();
    }
    return Ok();
  }
  if (req.method != "POST") return Fail(405, "use GET, POST or DELETE");
  auto objs = BodyObjects(req);
  if (!objs) return Fail(400, "body must be a JSON object or an array of them");
  std::vector<RpcScript> parsed;
  for (const auto& o : *objs) {
    auto [s, err] = RpcScriptFromJson(o);
    if (err) return Fail(400, err.Text());
    parsed.push_back(std::move(s));
  }
  for (size_t i = 0; i < parsed.size(); ++i) {
    bool append = (*objs)[i].value("append", false) ||
                  (i > 0 && std::any_of(parsed.begin(), parsed.begin() + i, [&](const RpcScript& s) {
                     return s.method == parsed[i].method && s.path == parsed[i].path;
                   }));
    rpc.Add(parsed[i], append);
  }
  return Ok();
}

Response AdminHandler::Doh(const Request& req) {
  auto& doh = service_.doh();
  if (req.method == "GET") {
    Json list = Json::array();
    for (const auto& r : doh.List()) {
      list.push_back({{"name", r.name}, {"type", r.type}, {"ttl", r.ttl}, {"data", r.data}});
    }
    return Ok({{"names", list}});
  }
  if (req.method == "DELETE") {
    if (auto n = req.Query("name")) {
      doh.Remove(*n);
    } else {
      doh.ClearAll();
    }
    return Ok();
  }
  if (req.method != "POST") return Fail(405, "use GET, POST or DELETE");
  auto objs = BodyObjects(req);
  if (!objs) return Fail(400, "body must be a JSON object or an array of them");
  std::vector<std::pair<DohRecord, bool>> parsed;
  for (const auto& o : *objs) {
    DohRecord r;
    try {
      r.name = o.at("name").get<std::string>();
      r.data = o.contains("ip") ? o["ip"].get<std::string>() : o.at("data").get<std::string>();
      r.ttl = o.value("ttl", 300u);
      r.type = o.value("type", uint16_t{1});
    } catch (const nlohmann::ordered_json::exception& e) {
      return Fail(400, std::string("want {name, ip|data, ttl, type}: ") + e.what());
    }
    if (CanonicalName(r.name).empty()) return Fail(400, "empty name");
    parsed.emplace_back(std::move(r), o.value("append", false));
  }
  for (auto& [r, append] : parsed) doh.Add(std::move(r), append);
  return Ok();
}

Response AdminHandler::Static(const Request& req) {
  if (req.method == "DELETE") {
    auto prefix = req.Query("prefix");
    if (!prefix) return Fail(400, "want ?prefix=");
    return service_.router().Unmount(*prefix) ? Ok() : Fail(404, "no such mount");
  }
  if (req.method != "POST") return Fail(405, "use POST or DELETE");
  Json j = Json::parse(req.body, nullptr, false);
  if (!j.is_object() || !j.contains("prefix") || !j.contains("dir") || !j["prefix"].is_string() ||
      !j["dir"].is_string()) {
    return Fail(400, "want {prefix, dir}");
  }
  std::string mount = j["prefix"];
  if (mount.empty() || mount[0] != '/') return Fail(400, "prefix must start with /");
  if (mount.back() != '/') mount.push_back('/');
  service_.MountStatic(mount, j["dir"]);
  return Ok({{"prefix", mount}});
}

Response AdminHandler::Log(const Request& req) {
  if (req.method == "DELETE") {
    service_.log().Clear();
    return Ok();
  }
  if (req.method != "GET") return Fail(405, "use GET or DELETE");
  auto entries = service_.log().List(req.Query("prefix").value_or(""), QueryNumber(req, "after", 0),
                                     std::chrono::milliseconds(QueryNumber(req, "wait_ms", 2000)));
  Json list = Json::array();
  for (const auto& e : entries) list.push_back(LogEntryJson(e));
  return Ok({{"requests", list}});
}

Response AdminHandler::Ws(const Request& req) {
  auto& hub = service_.ws();
  const std::string& p = req.path;
  if (p == "/ws/sessions" && req.method == "GET") {
    Json list = Json::array();
    for (const auto& s : hub.Sessions()) list.push_back({{"id", s.id}, {"path", s.path}});
    return Ok({{"sessions", list}});
  }
  if (p == "/ws/received") {
    if (req.method == "DELETE") {
      hub.ClearReceived();
      return Ok();
    }
    Json list = Json::array();
    for (const auto& r : hub.Received(req.Query("path").value_or(""), QueryNumber(req, "after", 0))) {
      Json e = {{"seq", r.seq}, {"session", r.session}, {"path", r.path}, {"kind", r.kind}};
      if (r.kind == "binary") {
        e["base64"] = Base64Encode(r.data);
      } else {
        e["data"] = r.data;
      }
      list.push_back(std::move(e));
    }
    return Ok({{"received", list}});
  }
  if (req.method != "POST") return Fail(405, "use POST");
  Json j = Json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
  if (!j.is_object()) return Fail(400, "body must be a JSON object");
  std::string path = j.value("path", std::string("/ws"));
  uint64_t session = j.value("session", uint64_t{0});
  if (p == "/ws/ping") {
    hub.SetPingInterval(path, j.value("interval_ms", 0));
    return Ok();
  }
  WsMessage m;
  if (p == "/ws/push") {
    if (j.contains("text") && j["text"].is_string()) {
      m.data = j["text"];
    } else if (j.contains("json")) {
      m.data = DumpJson(j["json"]);
    } else if (j.contains("base64") && j["base64"].is_string()) {
      auto bytes = Base64Decode(j["base64"].get<std::string>());
      if (!bytes) return Fail(400, "bad base64");
      m.kind = WsMessage::kBinary;
      m.data = std::move(*bytes);
    } else {
      return Fail(400, "want text, json or base64");
    }
  } else if (p == "/ws/close") {
    m.kind = WsMessage::kClose;
  } else {
    return Fail(404, "no such admin endpoint " + p);
  }
  int sent = hub.Push(path, session, std::move(m));
  return Ok({{"delivered", sent}});
}

Response AdminHandler::Auth(const Request& req) {
  auto& auth = service_.auth();
  if (req.method == "GET") return Ok(auth.Snapshot());
  if (req.method == "DELETE") {
    auth.Reset();
    return Ok();
  }
  if (req.method != "POST") return Fail(405, "use GET, POST or DELETE");
  Json j = Json::parse(req.body, nullptr, false);
  if (!j.is_object()) return Fail(400, "body must be a JSON object");
  try {
    if (j.contains("expire_s")) auth.SetExpireSeconds(j["expire_s"].get<int64_t>());
    if (j.contains("fail")) {
      Json list = j["fail"].is_array() ? j["fail"] : Json::array({j["fail"]});
      for (const auto& f : list) {
        auth.AddForcedError({f.value("method", std::string("*")), f.at("message").get<std::string>(),
                             f.value("times", int64_t{1})});
      }
    }
    if (j.contains("accounts")) {
      for (const auto& a : j["accounts"]) {
        auth.AddAccount({a.at("uid").get<uint32_t>(), a.value("user_name", std::string()), a.value("confirm", true)});
      }
    }
  } catch (const Json::exception& e) {
    return Fail(400, std::string("want {expire_s, fail: {method, message, times}, accounts: [{uid, user_name, confirm}]}: ") +
                         e.what());
  }
  return Ok();
}

Response AdminHandler::RemoteControl(const Request& req) {
  auto& hub = service_.ws();
  if (req.path == "/rc/replies") {
    // What the agent sent on the link, decoded: its replies and reports.
    Json list = Json::array();
    for (const auto& r : hub.Received(req.Query("path").value_or("/ws"), QueryNumber(req, "after", 0))) {
      if (r.kind != "text") continue;
      Json frame = Json::parse(r.data, nullptr, false);
      list.push_back({{"seq", r.seq}, {"frame", frame.is_discarded() ? Json(r.data) : frame}});
    }
    return Ok({{"replies", list}});
  }
  if (req.method != "POST") return Fail(405, "use POST");
  Json j = Json::parse(req.body, nullptr, false);
  if (!j.is_object() || !j.contains("action") || !j["action"].is_string()) return Fail(400, "want {action, id, data}");
  Json data = j.contains("data") ? j["data"] : Json();
  if (j.contains("encrypt_sid")) {
    // The play command's protection, with the access token of the identity.
    auto id = service_.auth().Find(j.value("uuid", std::string()));
    if (!id) return Fail(409, "no identity to encrypt for");
    if (!data.is_object()) data = Json::object();
    data["value"]["sid"] = EncryptSid(id->access_token, j["encrypt_sid"].get<std::string>());
  }
  Json inner = {{"action", j["action"]}, {"id", j.value("id", 0)}};
  if (!data.is_null()) inner["data"] = data;
  Json frame = {{j.value("outer_key", std::string("Action")), j.value("outer_action", std::string("receivedData"))},
                {"From", 0},
                {"Data", inner}};
  WsMessage m;
  m.data = DumpJson(frame);
  int sent = hub.Push(j.value("path", std::string("/ws")), j.value("session", uint64_t{0}), std::move(m));
  return Ok({{"delivered", sent}, {"frame", frame}});
}

Response AdminHandler::Telemetry(const Request& req) {
  if (req.method != "GET") return Fail(405, "use GET");
  Json messages = Json::array();
  for (const auto& r : service_.ws().Received(kTelemetryWsPath, QueryNumber(req, "after", 0))) {
    if (r.kind != "text") continue;
    Json m = Json::parse(r.data, nullptr, false);
    messages.push_back({{"seq", r.seq}, {"message", m.is_discarded() ? Json(r.data) : m}});
  }
  return Ok({{"messages", messages}, {"logs", service_.auth().Logs()}});
}

Response AdminHandler::Korvex(const Request& req) {
  auto& korvex = service_.korvex();
  if (req.method == "GET") return Ok(korvex.Snapshot());
  if (req.method == "DELETE") {
    korvex.Reset();
    return Ok();
  }
  if (req.method != "POST") return Fail(405, "use GET, POST or DELETE");
  Json j = Json::parse(req.body, nullptr, false);
  if (!j.is_object() || !j.contains("filters") || !j["filters"].is_object()) {
    return Fail(400, "want {filters: {<sn>: {disable-advertisement, disable-special-offers, disable-notifications}}}");
  }
  for (const auto& [sn, filter] : j["filters"].items()) korvex.SetFilter(sn, filter);
  return Ok();
}

}  // namespace nubrix::devservice

namespace nubrix::devservice {

Response AdminHandler::Update(const Request& req) {
  auto& updates = service_.updates();
  if (req.method == "DELETE") {
    bool gone = updates.Withdraw(req.Query("branch").value_or("pr"), req.Query("os").value_or("linux"),
                                 req.Query("arch").value_or("amd64"));
    return gone ? Ok() : Fail(404, "nothing published there");
  }
  if (req.method != "POST") return Fail(405, "use POST or DELETE");
  Json j = Json::parse(req.body, nullptr, false);
  if (!j.is_object()) return Fail(400, "body must be a JSON object");
  UpdatePublish p;
  auto text = [&](const char* key, std::string& out) {
    if (j.contains(key) && j[key].is_string()) out = j[key].get<std::string>();
  };
  text("branch", p.branch);
  text("os", p.os);
  text("arch", p.arch);
  text("id", p.id);
  text("file", p.file);
  text("sign_key", p.sign_key);
  if (j.contains("hash") && j["hash"].is_string()) p.hash = j["hash"].get<std::string>();
  if (j.contains("version") && j["version"].is_string()) p.version = j["version"].get<std::string>();
  if (j.contains("sig") && j["sig"].is_string()) p.sig = j["sig"].get<std::string>();
  auto [published, err] = updates.Publish(p);
  if (err) return Fail(400, err.Text());
  return Ok(published);
}

}  // namespace nubrix::devservice
