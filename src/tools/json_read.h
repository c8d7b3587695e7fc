// Reading the service's JSON the way its records are decoded: member names
// match without regard to case, absent or null members leave the field as
// it was, and a member of the wrong type or out of the field's range is an
// error naming the field.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace nubrix::tools {

// The member `key` (exact match preferred, then any case); null if absent.
const nlohmann::json* FindFold(const nlohmann::json& obj, std::string_view key);

Error ReadJsonString(const nlohmann::json& obj, std::string_view key, std::string& out);
Error ReadJsonBool(const nlohmann::json& obj, std::string_view key, bool& out);
// The raw JSON text of the member ("" when absent or null).
Error ReadJsonRaw(const nlohmann::json& obj, std::string_view key, std::string& out);

Error ReadJsonIntRange(const nlohmann::json& obj, std::string_view key, int64_t min, uint64_t max,
                       std::string_view type_name, int64_t* out_signed, uint64_t* out_unsigned);

template <class T>
Error ReadJsonInt(const nlohmann::json& obj, std::string_view key, T& out) {
  static_assert(std::is_integral_v<T>);
  const char* name = std::is_signed_v<T> ? (sizeof(T) == 8 ? "int64" : sizeof(T) == 4 ? "int32" : "int16")
                                         : (sizeof(T) == 8 ? "uint64" : sizeof(T) == 4 ? "uint32"
                                            : sizeof(T) == 2 ? "uint16" : "uint8");
  int64_t s = 0;
  uint64_t u = 0;
  Error e = ReadJsonIntRange(obj, key, static_cast<int64_t>(std::numeric_limits<T>::min()),
                             static_cast<uint64_t>(std::numeric_limits<T>::max()), name, &s, &u);
  if (e) return e;
  if (FindFold(obj, key) == nullptr || FindFold(obj, key)->is_null()) return {};
  out = std::is_signed_v<T> ? static_cast<T>(s) : static_cast<T>(u);
  return {};
}

// Parses text from outside as JSON; an error for anything else, and for a
// document nested deeper than JsonMaxDepth() (base/json_depth.h).
Result<nlohmann::json> ParseJson(std::string_view text);
// The same, keeping the members in the order they came in.
Result<nlohmann::ordered_json> ParseOrderedJson(std::string_view text);

}  // namespace nubrix::tools
