/*
 * Builds a JSON-RPC request, posts it and sorts the reply into a result text or an Error.
 * CallJsonRpc drives the rest: Marshal writes the body, the shared HTTP client carries it,
 * ParseJsonRpcResponse decodes the answer, and an error object found there goes through
 * MakeJsonRpcError. A failure at one stage ends the call at once.
 */
#include "net/jsonrpc.h"

#include <algorithm>
#include <cctype>

#include "net/http_client.h"
#include "base/ascii.h"
#include "base/gofmt.h"
#include "base/json_depth.h"

namespace nubrix::tools {
namespace {

// An exact key wins wherever it stands; failing that, the first match without regard to case, so
// with "Code" and "code" both present the latter is used. The pointer lives only as long as `obj`.
const nlohmann::json* FindFold(const nlohmann::json& obj, std::string_view key) {
  const nlohmann::json* loose = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& k = it.key();
    if (k == key) return &it.value();
    if (!loose && EqualFold(k, key)) loose = &it.value();
  }
  return loose;
}

}  // namespace

std::string JsonRpcRequest::Marshal() const {
  nlohmann::ordered_json j;
  j["jsonrpc"] = jsonrpc;
  j["method"] = method;
  j["params"] = params;
  j["id"] = id;
  return j.dump();
}

nubrix::Error MakeJsonRpcError(JsonRpcError e) {
  // Copied before `e` is moved, since the payload keeps its message too.
  std::string text = e.message;
  return nubrix::Error(std::move(text), std::move(e));
}

Result<JsonRpcResponse> ParseJsonRpcResponse(const std::string& body) {
  if (nubrix::Error err = CheckJsonDepth(body)) return err;
  // The false turns a syntax error into a discarded value instead of an exception.
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(body, nullptr, false);
  if (j.is_discarded()) {
    std::string head = body.substr(0, 32);
    return nubrix::Error(Sprintf("invalid character in JSON-RPC response: %q", head));
  }
  JsonRpcResponse resp;
  if (j.is_null()) return resp;
  if (!j.is_object()) return nubrix::Error("json: cannot unmarshal into JsonRpcResponse: not an object");
  nlohmann::json plain = j;  // lookups; the raw texts come from the ordered form
  if (const auto* v = FindFold(plain, "jsonrpc"); v && v->is_string()) resp.jsonrpc = v->get<std::string>();
  for (auto it = j.begin(); it != j.end(); ++it) {
    // The first non-null match in document order is kept; an empty string dumps as two quotes, so
    // empty() still means none found yet.
    if (EqualFold(it.key(), "result") && resp.result.empty() && !it.value().is_null()) resp.result = it.value().dump();
  }
  if (const auto* e = FindFold(plain, "error"); e && !e->is_null()) {
    if (!e->is_object()) return nubrix::Error("json: cannot unmarshal error member into JsonRpcError");
    JsonRpcError err;
    if (const auto* c = FindFold(*e, "code"); c && !c->is_null()) {
      if (!c->is_number_integer()) return nubrix::Error("json: cannot unmarshal code into int32");
      int64_t code = c->get<int64_t>();
      // Checked at 64 bits: 2147483648 is refused here, where the cast alone would wrap it to
      // -2147483648.
      if (code < INT32_MIN || code > INT32_MAX) return nubrix::Error("json: code overflows int32");
      err.code = static_cast<int32_t>(code);
    }
    if (const auto* m = FindFold(*e, "message"); m && !m->is_null()) {
      if (!m->is_string()) return nubrix::Error("json: cannot unmarshal message into string");
      err.message = m->get<std::string>();
    }
    if (const auto* d = FindFold(*e, "data"); d && !d->is_null()) err.data = d->dump();
    resp.error = std::move(err);
  }
  return resp;
}

Result<std::string> CallJsonRpc(const std::string& url, const std::string& method, const nlohmann::ordered_json& params,
                                std::stop_token st) {
  JsonRpcRequest req;
  req.method = method;
  req.params = params;
  net::HttpRequest http;
  http.method = "POST";
  http.url = url;
  // dump throws on strings that are not valid UTF-8.
  try {
    http.body = req.Marshal();
  } catch (const nlohmann::json::exception& e) {
    return nubrix::Error(Sprintf("json: %s", e.what()));
  }
  auto [resp, err] = net::GetHttpClient().Do(http, st);
  if (err) return err;
  auto [body, rerr] = resp.body->ReadAll();
  resp.body.reset();
  if (rerr) return rerr;
  auto [decoded, derr] = ParseJsonRpcResponse(body);
  if (derr) return derr;
  // An error wins over a result sent beside it.
  if (decoded.error) return MakeJsonRpcError(std::move(*decoded.error));
  return decoded.result;
}

}  // namespace nubrix::tools
