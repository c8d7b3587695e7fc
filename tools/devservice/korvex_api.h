// The advertising API as the agent meets it (POST /korvex, JSON-RPC): "ping",
// "view" and "GameDownloaded" are recorded and answered with true;
// "getSettings" answers the message filter kept for the serial number (all
// false until set) and "setSettings" replaces it. Tests read the calls and
// set filters through the admin API; a /rpc script for a method on this
// path (or on every path) answers instead, e.g. to make it fail.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "handler.h"
#include "rpc_handler.h"

namespace nubrix::devservice {

inline constexpr char kKorvexPath[] = "/korvex";

class KorvexState {
 public:
  using Json = nlohmann::ordered_json;

  // One call; a non-empty `error_word` is answered as the error message.
  Json Call(const std::string& method, const Json& params, std::string* error_word);

  // `filter` is stored as given, so a test can hand the agent a malformed one.
  void SetFilter(const std::string& sn, Json filter);
  void Reset();
  // {"calls":[{"method","params"}],"filters":{sn: filter}}
  Json Snapshot() const;

 private:
  mutable std::mutex mu_;  // guards calls_, filters_
  std::vector<Json> calls_;
  std::map<std::string, Json> filters_;
};

class KorvexHandler : public Handler {
 public:
  KorvexHandler(KorvexState& state, RpcScripts& scripts) : state_(state), scripts_(scripts) {}
  Response Handle(const Request& req, std::stop_token st) override;

 private:
  KorvexState& state_;
  RpcScripts& scripts_;
};

}  // namespace nubrix::devservice
