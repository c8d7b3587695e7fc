/*
 * Looks up members of parsed JSON objects and converts them to C++ values. The readers share one
 * pattern: FindFold locates the member, absent or null returns success with the output untouched,
 * and a wrong type returns an error before anything is stored. Text enters through the two parse
 * functions, which share one template and differ only in whether member order is kept.
 */
#include "tools/json_read.h"

#include <algorithm>
#include <cctype>

#include "base/gofmt.h"
#include "base/json_depth.h"

namespace nubrix::tools {
namespace {

// Folds byte by byte, so the lengths must match first; that also keeps std::equal from reading
// past the end of b.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string KindOf(const nlohmann::json& v) {
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  if (v.is_number()) return "number";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "value";
}

Error TypeError(const nlohmann::json& v, std::string_view key, std::string_view type) {
  return Errorf("json: cannot unmarshal %s into field %s of type %s", KindOf(v), key, type);
}

}  // namespace

// The result points into `obj` and lasts only as long as that member does. An exact match wins
// wherever it stands: "id" in {"ID":1,"id":3} finds 3. Without one, the first loose match in
// iteration order is used.
const nlohmann::json* FindFold(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const nlohmann::json* loose = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (it.key() == key) return &it.value();
    if (!loose && EqualFold(it.key(), key)) loose = &it.value();
  }
  return loose;
}

Error ReadJsonString(const nlohmann::json& obj, std::string_view key, std::string& out) {
  const nlohmann::json* v = FindFold(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return TypeError(*v, key, "string");
  out = v->get<std::string>();
  return {};
}

Error ReadJsonBool(const nlohmann::json& obj, std::string_view key, bool& out) {
  const nlohmann::json* v = FindFold(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_boolean()) return TypeError(*v, key, "bool");
  out = v->get<bool>();
  return {};
}

Error ReadJsonRaw(const nlohmann::json& obj, std::string_view key, std::string& out) {
  const nlohmann::json* v = FindFold(obj, key);
  if (!v || v->is_null()) return {};
  // Compact output. Invalid UTF-8 inside a string is replaced, where the default handler would
  // throw.
  out = v->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return {};
}

Error ReadJsonIntRange(const nlohmann::json& obj, std::string_view key, int64_t min, uint64_t max,
                       std::string_view type_name, int64_t* out_signed, uint64_t* out_unsigned) {
  const nlohmann::json* v = FindFold(obj, key);
  if (!v || v->is_null()) return {};
  if (v->is_number_unsigned()) {
    // Both outputs are set so the caller can pick by the signedness of its type. With max 255, 200
    // is stored and 300 is an error. A value above the int64 range passes only if max allows it,
    // and then the unsigned output is the one that holds it.
    uint64_t u = v->get<uint64_t>();
    if (u > max) return Errorf("json: cannot unmarshal number %d into field %s of type %s", u, key, type_name);
    *out_unsigned = u;
    *out_signed = static_cast<int64_t>(u);
    return {};
  }
  // The parser stores non-negative integers as unsigned, so from parsed text only negative ones
  // come here: with min -32768, -40000 is an error.
  if (v->is_number_integer()) {
    int64_t s = v->get<int64_t>();
    if (s < min) return Errorf("json: cannot unmarshal number %d into field %s of type %s", s, key, type_name);
    *out_signed = s;
    *out_unsigned = static_cast<uint64_t>(s);
    return {};
  }
  // Fractions and exponent forms such as 1.5 or 1e3 are floating point to the parser and end here
  // too.
  return TypeError(*v, key, type_name);
}

namespace {

template <class J>
Result<J> ParseBounded(std::string_view text) {
  // Checked on the raw text, before a tree of that depth is built.
  if (Error err = CheckJsonDepth(text)) return err;
  // With exceptions off, malformed text comes back as a discarded value instead of a throw.
  J j = J::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return Error("invalid JSON");
  return j;
}

}  // namespace

Result<nlohmann::json> ParseJson(std::string_view text) { return ParseBounded<nlohmann::json>(text); }

Result<nlohmann::ordered_json> ParseOrderedJson(std::string_view text) {
  return ParseBounded<nlohmann::ordered_json>(text);
}

}  // namespace nubrix::tools
