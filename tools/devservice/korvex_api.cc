/*
 * Answers JSON-RPC posts from an in-memory record of calls and filters. The handler first gives
 * way to a script for the path and method; otherwise KorvexState::Call records the call and yields
 * a result or an error word, which Reply wraps. One mutex guards the calls and the filters, so
 * Snapshot shows both at the same moment.
 */
#include "korvex_api.h"

#include <utility>

#include "http_types.h"

namespace nubrix::devservice {
namespace {

using Json = nlohmann::ordered_json;

Json DefaultFilter() {
  return {{"disable-advertisement", false}, {"disable-special-offers", false}, {"disable-notifications", false}};
}

// A non-empty error_word decides the form: the reply then carries an error and the result is
// ignored. The HTTP status stays 200 in both cases.
Response Reply(const Json& id, const Json& result, const std::string& error_word) {
  Json reply = {{"jsonrpc", "2.0"}};
  if (!error_word.empty()) {
    reply["error"] = {{"code", 1}, {"message", error_word}};
  } else {
    reply["result"] = result;
  }
  reply["id"] = id;
  Response r;
  r.SetHeader("Content-Type", "application/json");
  r.body = DumpJson(reply);
  return r;
}

}  // namespace

Json KorvexState::Call(const std::string& method, const Json& params, std::string* error_word) {
  std::lock_guard lk(mu_);
  // Recorded before any check, so calls with bad params or an unknown method show up in Snapshot
  // too. Calls answered by a script do not pass through here.
  calls_.push_back({{"method", method}, {"params", params}});
  // The order matters: contains() guards the const operator[], which must not be used with a
  // missing key.
  const bool has_sn = params.is_object() && params.contains("sn") && params["sn"].is_string();
  if (method == "ping" || method == "view" || method == "GameDownloaded") return true;
  if (method == "getSettings") {
    if (!has_sn) {
      *error_word = "invalid params";
      return nullptr;
    }
    auto it = filters_.find(params["sn"].get<std::string>());
    // The default is built for the reply and not stored, so asking for an unknown serial number
    // adds nothing to the filters.
    return {{"filter", it == filters_.end() ? DefaultFilter() : it->second}};
  }
  if (method == "setSettings") {
    if (!has_sn || !params.contains("filter") || !params["filter"].is_object()) {
      *error_word = "invalid params";
      return nullptr;
    }
    filters_[params["sn"].get<std::string>()] = params["filter"];
    return true;
  }
  *error_word = "Method not found";
  return nullptr;
}

void KorvexState::SetFilter(const std::string& sn, Json filter) {
  std::lock_guard lk(mu_);
  filters_[sn] = std::move(filter);
}

void KorvexState::Reset() {
  std::lock_guard lk(mu_);
  calls_.clear();
  filters_.clear();
}

Json KorvexState::Snapshot() const {
  std::lock_guard lk(mu_);
  Json filters = Json::object();
  for (const auto& [sn, f] : filters_) filters[sn] = f;
  return {{"calls", calls_}, {"filters", filters}};
}

Response KorvexHandler::Handle(const Request& req, std::stop_token st) {
  if (req.method != "POST") return Response::Text(405, "method not allowed\n");
  Json call = Json::parse(req.body, nullptr, false);
  // Parsing runs with exceptions off and marks bad input as discarded. Valid JSON that is not an
  // object, such as a batch array, takes this way too.
  if (call.is_discarded() || !call.is_object()) return RpcHandler(scripts_).Handle(req, st);  // parse error
  const std::string method = call.value("method", "");
  if (scripts_.Has(req.path, method)) return RpcHandler(scripts_).Handle(req, st);
  const Json id = call.contains("id") ? call["id"] : Json(nullptr);
  std::string word;
  Json result = state_.Call(method, call.contains("params") ? call["params"] : Json::object(), &word);
  return Reply(id, result, word);
}

}  // namespace nubrix::devservice
