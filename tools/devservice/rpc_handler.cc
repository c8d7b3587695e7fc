#include "rpc_handler.h"

namespace nubrix::devservice {

Result<RpcScript> RpcScriptFromJson(const nlohmann::ordered_json& j) {
  if (!j.is_object()) return Error("script must be a JSON object");
  RpcScript s;
  try {
    s.method = j.at("method").get<std::string>();
    s.path = j.value("path", std::string());
    if (j.contains("result")) s.result = j["result"];
    if (j.contains("error")) s.error = j["error"];
    if (j.contains("body")) s.body = j["body"].get<std::string>();
    s.status = j.value("status", 200);
    s.content_type = j.value("content_type", s.body ? std::string("text/html; charset=utf-8")
                                                    : std::string("application/json"));
    s.delay_ms = j.value("delay_ms", 0);
    s.times = j.value("times", int64_t{-1});
  } catch (const nlohmann::ordered_json::exception& e) {
    return Error(std::string("bad script: ") + e.what());
  }
  if (s.method.empty()) return Error("script needs a method");
  if (s.times == 0) return Error("script times must be positive or -1");
  if (s.status < 100 || s.status > 599) return Error("script status out of range");
  return s;
}

nlohmann::ordered_json RpcScriptToJson(const RpcScript& s) {
  nlohmann::ordered_json j = {{"method", s.method}, {"path", s.path}};
  if (s.result) j["result"] = *s.result;
  if (s.error) j["error"] = *s.error;
  if (s.body) j["body"] = *s.body;
  j["status"] = s.status;
  j["content_type"] = s.content_type;
  j["delay_ms"] = s.delay_ms;
  j["times"] = s.times;
  return j;
}

void RpcScripts::Add(RpcScript s, bool append) {
  std::lock_guard lock(mu_);
  auto& q = scripts_[{s.method, s.path}];
  if (!append) q.clear();
  q.push_back(std::move(s));
}

void RpcScripts::Clear(const std::string& method) {
  std::lock_guard lock(mu_);
  std::erase_if(scripts_, [&](const auto& kv) { return kv.first.first == method; });
}

void RpcScripts::ClearAll() {
  std::lock_guard lock(mu_);
  scripts_.clear();
}

std::vector<RpcScript> RpcScripts::List() const {
  std::lock_guard lock(mu_);
  std::vector<RpcScript> out;
  for (const auto& [key, q] : scripts_) out.insert(out.end(), q.begin(), q.end());
  return out;
}

bool RpcScripts::Has(const std::string& path, const std::string& method) const {
  std::lock_guard lock(mu_);
  for (const auto& key : {std::pair{method, path}, std::pair{method, std::string()}, std::pair{std::string("*"), path},
                          std::pair{std::string("*"), std::string()}}) {
    auto it = scripts_.find(key);
    if (it != scripts_.end() && !it->second.empty()) return true;
  }
  return false;
}

std::optional<RpcScript> RpcScripts::Take(const std::string& path, const std::string& method) {
  std::lock_guard lock(mu_);
  for (const auto& key : {std::pair{method, path}, std::pair{method, std::string()}, std::pair{std::string("*"), path},
                          std::pair{std::string("*"), std::string()}}) {
    auto it = scripts_.find(key);
    if (it == scripts_.end() || it->second.empty()) continue;
    RpcScript s = it->second.front();
    if (it->second.front().times > 0 && --it->second.front().times == 0) {
      it->second.pop_front();
      if (it->second.empty()) scripts_.erase(it);
    }
    return s;
  }
  return std::nullopt;
}

Response RpcHandler::Handle(const Request& req, std::stop_token) {
  if (req.method != "POST") {
    Response r = Response::Text(405, "method not allowed\n");
    r.SetHeader("Allow", "POST");
    return r;
  }
  nlohmann::ordered_json call = nlohmann::ordered_json::parse(req.body, nullptr, false);
  if (call.is_discarded() || !call.is_object()) {
    return Response::Json(200, {{"jsonrpc", "2.0"},
                                {"error", {{"code", -32700}, {"message", "Parse error"}}},
                                {"id", nullptr}});
  }
  nlohmann::ordered_json id = call.contains("id") ? call["id"] : nlohmann::ordered_json(nullptr);
  std::string method = call.contains("method") && call["method"].is_string() ? call["method"].get<std::string>() : "";

  auto script = scripts_.Take(req.path, method);
  if (!script) {
    return Response::Json(200, {{"jsonrpc", "2.0"},
                                {"error", {{"code", -32601}, {"message", "Method not found"}}},
                                {"id", id}});
  }
  Response r;
  r.status = script->status;
  r.delay_ms = script->delay_ms;
  r.SetHeader("Content-Type", script->content_type);
  if (script->body) {
    r.body = *script->body;
    return r;
  }
  nlohmann::ordered_json reply = {{"jsonrpc", "2.0"}};
  if (script->result) reply["result"] = *script->result;
  if (script->error) reply["error"] = *script->error;
  reply["id"] = id;
  r.body = DumpJson(reply);
  return r;
}

}  // namespace nubrix::devservice
