#include "auth/uuid.h"

#include "base/hex.h"

namespace nubrix::auth {
std::string UuidToString(const Uuid& uuid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < uuid.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[uuid[i] >> 4];
    out += kHex[uuid[i] & 15];
  }
  return out;
}

Result<Uuid> ParseUuid(std::string_view text) {
  std::string_view s = text;
  if (s.size() == 45 && s.substr(0, 9) == "urn:uuid:") {
    s.remove_prefix(9);
  } else if (s.size() == 38 && s.front() == '{' && s.back() == '}') {
    s = s.substr(1, 36);
  }
  if (s.size() == 36) {
    if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return Error("invalid UUID format");
  } else if (s.size() != 32) {
    return Error("invalid UUID length: " + std::to_string(text.size()));
  }
  Uuid out{};
  size_t byte = 0;
  for (size_t i = 0; i < s.size();) {
    if (s.size() == 36 && s[i] == '-') {
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) return Error("invalid UUID format");
    const int hi = HexDigitValue(s[i]);
    const int lo = HexDigitValue(s[i + 1]);
    if (hi < 0 || lo < 0 || byte >= out.size()) return Error("invalid UUID format");
    out[byte++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  if (byte != out.size()) return Error("invalid UUID format");
  return out;
}

bool IsZeroUuid(const Uuid& uuid) {
  for (uint8_t b : uuid) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace nubrix::auth
