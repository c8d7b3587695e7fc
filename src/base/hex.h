// Hexadecimal text of bytes: tokens in link URIs, the service's session ids
// and update digests. Either case is read; lower case is written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace nubrix {

// The value of one hexadecimal digit, -1 for any other byte.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two lower-case digits a byte.
std::string EncodeHex(std::span<const uint8_t> bytes);

// Fails with "encoding/hex: odd length hex string" or "encoding/hex: invalid
// byte", as the service's own decoder words it.
Result<std::vector<uint8_t>> DecodeHex(std::string_view text);

// Exactly out.size() bytes from exactly twice as many digits; false (and
// `out` undefined) otherwise.
bool DecodeHexInto(std::string_view text, std::span<uint8_t> out);

}  // namespace nubrix
