// One JSON-RPC 2.0 call over the shared HTTP client. A service-side error
// object comes back as an Error whose payload is a JsonRpcError, so callers
// tell it apart from transport, reading and decoding failures by type.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>

#include "base/error.h"

namespace nubrix::tools {

struct JsonRpcRequest {
  std::string jsonrpc = "2.0";
  std::string method;
  // Members keep the order they were added in: the service's records
  // list their keys in a fixed order.
  nlohmann::ordered_json params;
  int64_t id = 1;

  // {"jsonrpc":..,"method":..,"params":..,"id":..} in this order.
  std::string Marshal() const;
};

struct JsonRpcError {
  int32_t code = 0;
  std::string message;
  std::string data;  // raw JSON text, "" when absent

  // The error text is the message alone.
  const std::string& Error() const { return message; }
};

struct JsonRpcResponse {
  std::string jsonrpc;
  std::string result;  // raw JSON text, "" when absent
  std::optional<JsonRpcError> error;
  int64_t id = 0;
};

// Decodes a response body the way the service's answers are read: keys
// match without regard to case, a null "error" counts as absent.
Result<JsonRpcResponse> ParseJsonRpcResponse(const std::string& body);

// Makes an Error carrying `e` as its payload, with the message as text.
nubrix::Error MakeJsonRpcError(JsonRpcError e);

// POSTs the request to `url` and gives the raw "result" text ("" when the
// member is absent). The HTTP status is not examined: the body decides.
Result<std::string> CallJsonRpc(const std::string& url, const std::string& method, const nlohmann::ordered_json& params,
                                std::stop_token st = {});

}  // namespace nubrix::tools
