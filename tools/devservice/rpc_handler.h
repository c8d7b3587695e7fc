// JSON-RPC 2.0 endpoint whose answers tests script per method: a result, an
// error object, a raw body (an HTML page, a broken envelope) with any
// status, after a delay; queued so "fail twice, then answer" is two scripts.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "handler.h"
#include "base/error.h"

namespace nubrix::devservice {

struct RpcScript {
  std::string method;                     // "*" answers every method
  std::string path;                       // "" answers on every JSON-RPC path
  std::optional<nlohmann::ordered_json> result;   // "result" member
  std::optional<nlohmann::ordered_json> error;    // "error" member (may be null)
  std::optional<std::string> body;        // whole body, sent verbatim
  int status = 200;
  std::string content_type = "application/json";
  int delay_ms = 0;
  int64_t times = -1;  // answers left; -1: until cleared
};

Result<RpcScript> RpcScriptFromJson(const nlohmann::ordered_json& j);
nlohmann::ordered_json RpcScriptToJson(const RpcScript& s);

class RpcScripts {
 public:
  void Add(RpcScript s, bool append);
  void Clear(const std::string& method);
  void ClearAll();
  std::vector<RpcScript> List() const;
  // Whether a script would answer `method` on `path` (nothing spent).
  bool Has(const std::string& path, const std::string& method) const;
  // The script answering `method` on `path`, spending one of its times.
  std::optional<RpcScript> Take(const std::string& path, const std::string& method);

 private:
  mutable std::mutex mu_;  // guards scripts_
  std::map<std::pair<std::string, std::string>, std::deque<RpcScript>> scripts_;  // (method, path)
};

class RpcHandler : public Handler {
 public:
  explicit RpcHandler(RpcScripts& scripts) : scripts_(scripts) {}
  Response Handle(const Request& req, std::stop_token st) override;

 private:
  RpcScripts& scripts_;
};

}  // namespace nubrix::devservice
