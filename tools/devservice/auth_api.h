// The service's authentication API as the agent meets it: identities with
// expiring access tokens, refresh, the WebSocket address, linked accounts
// and telemetry's log calls. Tests steer it through the admin API: token
// lifetime, accounts that can be linked, and forced error words; any
// method can still be scripted outright with /rpc on the same path.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "handler.h"
#include "rpc_handler.h"

namespace nubrix::devservice {

inline constexpr char kAuthPath[] = "/auth";
inline constexpr char kLogApiPath[] = "/log-api";
inline constexpr char kTelemetryWsPath[] = "/metrics";

struct Identity {
  std::string uuid;
  std::string access_token;
  std::string refresh_token;
  int64_t expires_at = 0;  // Unix seconds
};

struct LinkableAccount {
  uint32_t uid = 0;
  std::string user_name;
  bool confirm = true;  // "confirm" first; false: "linked" at once
};

struct ForcedError {
  std::string method;  // "*" for any
  std::string message;
  int64_t times = 1;   // -1: until cleared
};

class AuthState {
 public:
  using Json = nlohmann::ordered_json;

  // One call; `host` is the Host header the agent used.
  Json Call(const std::string& method, const Json& params, const std::string& host, std::string* error_word);

  void SetExpireSeconds(int64_t s);
  void AddForcedError(ForcedError e);
  void AddAccount(LinkableAccount a);
  void Reset();
  Json Snapshot() const;
  // The identity of `uuid`, or the last one issued when empty.
  std::optional<Identity> Find(const std::string& uuid) const;

  // Log calls received at the log endpoint.
  void RecordLog(const Json& params);
  Json Logs() const;

 private:
  Identity issueLocked();
  std::string checkLocked(const Json& params, bool access);

  mutable std::mutex mu_;  // guards everything below
  int64_t expire_s_ = 7 * 86400;
  std::map<std::string, Identity> identities_;
  std::string last_uuid_;
  std::deque<ForcedError> forced_;
  std::map<uint32_t, LinkableAccount> accounts_;
  std::map<std::string, std::map<uint32_t, Json>> linked_;  // uuid -> uid -> LinkedAccount
  std::map<uint32_t, std::string> link_tokens_;
  std::vector<Json> calls_;
  std::vector<Json> logs_;
};

// JSON-RPC on the auth path: a script for the method wins, else the state.
class AuthHandler : public Handler {
 public:
  AuthHandler(AuthState& state, RpcScripts& scripts) : state_(state), scripts_(scripts) {}
  Response Handle(const Request& req, std::stop_token st) override;

 private:
  AuthState& state_;
  RpcScripts& scripts_;
};

// JSON-RPC "log" calls: recorded, answered with true.
class LogApiHandler : public Handler {
 public:
  explicit LogApiHandler(AuthState& state) : state_(state) {}
  Response Handle(const Request& req, std::stop_token st) override;

 private:
  AuthState& state_;
};

// The session id as the service protects it: hex of AES-256-CBC with key
// SHA-256 and IV MD5 of the access token, PKCS #7 padding.
std::string EncryptSid(const std::string& access_token, const std::string& sid);

}  // namespace nubrix::devservice
