#include "base/u8path.h"

#include <cstdint>
#include <type_traits>

#include "base/utf8.h"

namespace nubrix::tools {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// `s` with each ill-formed part replaced: a byte that starts nothing, or a
// lead byte with the continuation bytes that fit it before the sequence
// broke off (the replacement the system's own conversion makes).
std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<uint8_t>(s[i]);
    const size_t len = b < 0x80                ? 1
                       : b >= 0xC2 && b <= 0xDF ? 2
                       : b >= 0xE0 && b <= 0xEF ? 3
                       : b >= 0xF0 && b <= 0xF4 ? 4
                                                : 0;
    // The second byte's range also keeps out overlong forms, surrogates
    // and values past U+10FFFF.
    size_t good = 1;
    while (len > 1 && good < len && i + good < s.size()) {
      const auto c = static_cast<uint8_t>(s[i + good]);
      uint8_t lo = 0x80, hi = 0xBF;
      if (good == 1 && b == 0xE0) lo = 0xA0;
      if (good == 1 && b == 0xED) hi = 0x9F;
      if (good == 1 && b == 0xF0) lo = 0x90;
      if (good == 1 && b == 0xF4) hi = 0x8F;
      if (c < lo || c > hi) break;
      ++good;
    }
    if (len != 0 && good == len) {
      out.append(s.substr(i, len));
    } else {
      out += kReplacement;
    }
    i += len == 0 ? 1 : good;
  }
  return out;
}

// A native name as UTF-8, unpaired surrogates replaced (wide systems only).
template <typename CharT>
std::string NativeToUtf8(const std::basic_string<CharT>& s) {
  if constexpr (std::is_same_v<CharT, char>) {
    return s;
  } else {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      uint32_t u = static_cast<uint32_t>(s[i]) & 0xFFFF;
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size()) {
        uint32_t low = static_cast<uint32_t>(s[i + 1]) & 0xFFFF;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          out += EncodeUtf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          ++i;
          continue;
        }
      }
      out += EncodeUtf8(u);  // an unpaired surrogate gives U+FFFD
    }
    return out;
  }
}

std::string FromU8(const std::u8string& s) { return std::string(s.begin(), s.end()); }

}  // namespace

fs::path U8Path(std::string_view utf8) {
  if constexpr (std::is_same_v<fs::path::value_type, char>) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
  } else {
    // The standard library throws on some of what is not UTF-8 and passes
    // an encoded surrogate on as one.
    const std::string valid = ValidUtf8(utf8);
    return fs::path(std::u8string(valid.begin(), valid.end()));
  }
}

std::string PathString(const fs::path& p) {
  try {
    return FromU8(p.u8string());
  } catch (const std::exception&) {
    return NativeToUtf8(p.native());
  }
}

std::string GenericPathString(const fs::path& p) {
  try {
    return FromU8(p.generic_u8string());
  } catch (const std::exception&) {
    // Only where paths are wide, and there the separator is '\\'.
    std::string out = NativeToUtf8(p.native());
    for (char& c : out) {
      if (c == '\\') c = '/';
    }
    return out;
  }
}

}  // namespace nubrix::tools
