// Hand-built typed record streams, for feeding the reader streams that the
// writer would never produce (other ids, other orders, extra fields).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pack/format/record_stream.h"

namespace nubrix::pack::testing {

// The length goes first as an unsigned integer and counts bytes, not characters.
inline std::string Str(std::string_view s) {
  std::string out;
  AppendUint(out, s.size());
  out.append(s);
  return out;
}

// The part that record and list definitions share: field delta 1 and the name, delta 1 and the id,
// then 0 as the end mark.
inline std::string Common(std::string_view name, int64_t id) {
  std::string c = "\x01" + Str(name) + "\x01";
  AppendInt(c, id);
  c.push_back(0);
  return c;
}

inline std::string Message(const std::string& body) {
  std::string out;
  AppendUint(out, body.size());
  return out + body;
}

// A negative id marks a definition and a positive one a value: -65 is written as FF 81, 65 as FF
// 82. The byte 3 selects the record form, where ListDef uses 2. Fields are numbered on the wire by
// their order in `fields`.
inline std::string RecordDef(int64_t id, std::string_view name, const std::vector<std::pair<std::string, int64_t>>& fields) {
  std::string b;
  AppendInt(b, -id);
  b += "\x03\x01" + Common(name, id) + "\x01";
  AppendUint(b, fields.size());
  for (const auto& [n, t] : fields) {
    b += "\x01" + Str(n) + "\x01";
    AppendInt(b, t);
    b.push_back(0);
  }
  // Two end marks: one closes the record form, the other the definition around it.
  b += std::string(2, '\0');
  return Message(b);
}

inline std::string ListDef(int64_t id, std::string_view name, int64_t elem) {
  std::string b;
  AppendInt(b, -id);
  b += "\x02\x01" + Common(name, id) + "\x01";
  AppendInt(b, elem);
  b += std::string(2, '\0');
  return Message(b);
}

inline std::string U(uint64_t v) {
  std::string s;
  AppendUint(s, v);
  return s;
}
inline std::string I(int64_t v) {
  std::string s;
  AppendInt(s, v);
  return s;
}

inline std::string Hex(std::string_view bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  // An unsigned loop variable matters here: a negative char would index before the digit table.
  for (unsigned char c : bytes) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// An odd last digit is dropped, and a pair that does not start with a hex digit makes std::stoi
// throw.
inline std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

}  // namespace nubrix::pack::testing
