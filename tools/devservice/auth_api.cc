#include "auth_api.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace nubrix::devservice {
namespace {

using Json = nlohmann::ordered_json;

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> b(bytes);
  RAND_bytes(b.data(), static_cast<int>(b.size()));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string RandomUuid() {
  std::string h = RandomHex(16);
  h[12] = '4';
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string Str(const Json& params, const char* key) {
  auto it = params.find(key);
  return it != params.end() && it->is_string() ? it->get<std::string>() : "";
}

uint32_t Uid(const Json& params) {
  auto it = params.find("uid");
  if (it == params.end() || !it->is_number_integer()) return 0;
  const int64_t v = it->get<int64_t>();
  return v >= 0 && v <= UINT32_MAX ? static_cast<uint32_t>(v) : 0;
}

Response RpcReply(const Json& id, const std::optional<Json>& result, const std::string& error_word) {
  Json reply = {{"jsonrpc", "2.0"}};
  if (!error_word.empty()) {
    reply["error"] = {{"code", 1}, {"message", error_word}};
  } else {
    reply["result"] = result.value_or(Json());
  }
  reply["id"] = id;
  Response r;
  r.SetHeader("Content-Type", "application/json");
  r.body = DumpJson(reply);
  return r;
}

std::optional<std::pair<Json, Json>> ParseCall(const Request& req) {
  Json call = Json::parse(req.body, nullptr, false);
  if (call.is_discarded() || !call.is_object()) return std::nullopt;
  Json id = call.contains("id") ? call["id"] : Json(nullptr);
  return std::make_pair(call, id);
}

}  // namespace

std::string EncryptSid(const std::string& access_token, const std::string& sid) {
  unsigned char key[32], iv[16];
  unsigned int len = 0;
  EVP_Digest(access_token.data(), access_token.size(), key, &len, EVP_sha256(), nullptr);
  EVP_Digest(access_token.data(), access_token.size(), iv, &len, EVP_md5(), nullptr);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::vector<unsigned char> out(sid.size() + 32);
  int n = 0, tail = 0;
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv);
  EVP_EncryptUpdate(ctx.get(), out.data(), &n, reinterpret_cast<const unsigned char*>(sid.data()),
                    static_cast<int>(sid.size()));
  EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &tail);
  out.resize(static_cast<size_t>(n + tail));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : out) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

Identity AuthState::issueLocked() {
  Identity id{RandomUuid(), "at-" + RandomHex(16), "rt-" + RandomHex(16), Now() + expire_s_};
  identities_[id.uuid] = id;
  last_uuid_ = id.uuid;
  return id;
}

// "" when the identity and its token are good, else the error word.
std::string AuthState::checkLocked(const Json& params, bool access) {
  auto it = identities_.find(Str(params, "uuid"));
  if (it == identities_.end()) return "wrong_token";
  if (access) {
    if (Str(params, "access_token") != it->second.access_token) return "wrong_token";
    if (Now() >= it->second.expires_at) return "expired_token";
  } else if (Str(params, "refresh_token") != it->second.refresh_token) {
    return "wrong_token";
  }
  return "";
}

Json AuthState::Call(const std::string& method, const Json& params, const std::string& host, std::string* error_word) {
  std::lock_guard lk(mu_);
  calls_.push_back({{"method", method}, {"params", params}});
  for (auto it = forced_.begin(); it != forced_.end(); ++it) {
    if (it->method != "*" && it->method != method) continue;
    *error_word = it->message;
    if (it->times > 0 && --it->times == 0) forced_.erase(it);
    return Json();
  }
  if (method == "auth") {
    const std::string problem = checkLocked(params, true);
    if (problem.empty()) {
      last_uuid_ = Str(params, "uuid");
      return Json::object();  // known and valid: nothing changes
    }
    if (problem == "expired_token") {
      *error_word = problem;
      return Json();
    }
    Identity id = issueLocked();
    return {{"uuid", id.uuid}, {"access_token", id.access_token}, {"refresh_token", id.refresh_token},
            {"expire", expire_s_}};
  }
  if (method == "refresh_access_token") {
    if (std::string problem = checkLocked(params, false); !problem.empty()) {
      *error_word = problem;
      return Json();
    }
    Identity& id = identities_[Str(params, "uuid")];
    id.access_token = "at-" + RandomHex(16);
    id.refresh_token = "rt-" + RandomHex(16);
    id.expires_at = Now() + expire_s_;
    last_uuid_ = id.uuid;
    return {{"access_token", id.access_token}, {"refresh_token", id.refresh_token}, {"expire", expire_s_}};
  }
  if (std::string problem = checkLocked(params, true); !problem.empty()) {
    *error_word = problem;
    return Json();
  }
  const std::string uuid = Str(params, "uuid");
  if (method == "get_ws_url") return {{"url", "wss://" + host + "/ws"}};
  if (method == "check_link_account" || method == "link_account") {
    const uint32_t uid = Uid(params);
    auto acc = accounts_.find(uid);
    if (acc == accounts_.end()) {
      *error_word = "unknown_account";
      return Json();
    }
    const bool confirmed = method == "link_account" && link_tokens_[uid] == Str(params, "token");
    if (method == "link_account" && !confirmed) {
      *error_word = "wrong_link_token";
      return Json();
    }
    if (acc->second.confirm && !confirmed) {
      link_tokens_[uid] = "lt-" + RandomHex(8);
      return {{"action", "confirm"}, {"uid", uid}, {"token", link_tokens_[uid]}, {"user_name", acc->second.user_name}};
    }
    linked_[uuid][uid] = {{"uid", uid}, {"login", acc->second.user_name}, {"used_ts", Now()}, {"link_ts", Now()}};
    return {{"action", "linked"}, {"uid", uid}, {"user_name", acc->second.user_name}};
  }
  if (method == "get_linked_accounts") {
    Json list = Json::array();
    for (const auto& [uid, a] : linked_[uuid]) list.push_back(a);
    return {{"list", list}};
  }
  if (method == "unlink_account") {
    linked_[uuid].erase(Uid(params));
    return Json::object();
  }
  *error_word = "Method not found";
  return Json();
}

void AuthState::SetExpireSeconds(int64_t s) {
  std::lock_guard lk(mu_);
  expire_s_ = s;
}

void AuthState::AddForcedError(ForcedError e) {
  std::lock_guard lk(mu_);
  forced_.push_back(std::move(e));
}

void AuthState::AddAccount(LinkableAccount a) {
  std::lock_guard lk(mu_);
  accounts_[a.uid] = std::move(a);
}

void AuthState::Reset() {
  std::lock_guard lk(mu_);
  expire_s_ = 7 * 86400;
  identities_.clear();
  last_uuid_.clear();
  forced_.clear();
  accounts_.clear();
  linked_.clear();
  link_tokens_.clear();
  calls_.clear();
  logs_.clear();
}

Json AuthState::Snapshot() const {
  std::lock_guard lk(mu_);
  Json ids = Json::array();
  for (const auto& [uuid, id] : identities_) {
    ids.push_back({{"uuid", id.uuid}, {"access_token", id.access_token}, {"refresh_token", id.refresh_token},
                   {"expires_at", id.expires_at}});
  }
  Json linked = Json::object();
  for (const auto& [uuid, m] : linked_) {
    Json list = Json::array();
    for (const auto& [uid, a] : m) list.push_back(a);
    linked[uuid] = list;
  }
  return {{"identities", ids}, {"last_uuid", last_uuid_}, {"calls", calls_}, {"linked", linked},
          {"expire_s", expire_s_}};
}

std::optional<Identity> AuthState::Find(const std::string& uuid) const {
  std::lock_guard lk(mu_);
  auto it = identities_.find(uuid.empty() ? last_uuid_ : uuid);
  if (it == identities_.end()) return std::nullopt;
  return it->second;
}

void AuthState::RecordLog(const Json& params) {
  std::lock_guard lk(mu_);
  logs_.push_back(params);
}

Json AuthState::Logs() const {
  std::lock_guard lk(mu_);
  return Json(logs_);
}

Response AuthHandler::Handle(const Request& req, std::stop_token st) {
  if (req.method != "POST") return Response::Text(405, "method not allowed\n");
  auto call = ParseCall(req);
  if (!call) return RpcHandler(scripts_).Handle(req, st);  // the parse error answer
  const std::string method = call->first.value("method", "");
  // A script for this method on this path wins over the behaviour.
  if (scripts_.Has(req.path, method)) return RpcHandler(scripts_).Handle(req, st);
  Json params = call->first.contains("params") ? call->first["params"] : Json::object();
  std::string word;
  Json result = state_.Call(method, params, req.Header("Host"), &word);
  return RpcReply(call->second, result, word);
}

Response LogApiHandler::Handle(const Request& req, std::stop_token) {
  if (req.method != "POST") return Response::Text(405, "method not allowed\n");
  auto call = ParseCall(req);
  if (!call) return RpcReply(nullptr, std::nullopt, "Parse error");
  if (call->first.value("method", "") != "log") return RpcReply(call->second, std::nullopt, "Method not found");
  state_.RecordLog(call->first.contains("params") ? call->first["params"] : Json());
  return RpcReply(call->second, Json(true), "");
}

}  // namespace nubrix::devservice
