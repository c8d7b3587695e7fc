/*
 * Gives handlers the header, query and JSON helpers they use to read a Request and build a
 * Response. Header lookup and replacement share EqualsIgnoreCase, Query relies on PercentDecode,
 * and Json replies get their body from DumpJson.
 */
#include "http_types.h"

#include <cctype>

namespace nubrix::devservice {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string PercentDecode(std::string_view s, bool plus_as_space) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits, otherwise the percent sign is copied as it is: "%2F" gives 2
    // * 16 + 15 = 47, a slash, while "100%" stays unchanged. Decoded characters are not scanned
    // again, so "%2541" becomes "%41".
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else if (plus_as_space && s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualsIgnoreCase(k, name)) return v;
  }
  return {};
}

std::optional<std::string> Request::Query(std::string_view key) const {
  std::string_view q = query;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    size_t eq = pair.find('=');
    // Pairs are split before decoding, so an encoded "&" or "=" stays inside its name or value.
    // The first match wins; "k" without "=" gives an empty string, and "k=a=b" gives "a=b".
    std::string name = PercentDecode(pair.substr(0, eq), true);
    if (name != key) continue;
    return eq == std::string_view::npos ? std::string{} : PercentDecode(pair.substr(eq + 1), true);
  }
  return std::nullopt;
}

void Response::SetHeader(std::string name, std::string value) {
  for (auto& [k, v] : headers) {
    if (EqualsIgnoreCase(k, name)) {
      // Only the value changes; the header keeps its place and the spelling it was first added
      // with.
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

Response Response::Text(int status, std::string text) {
  Response r;
  r.status = status;
  r.body = std::move(text);
  r.SetHeader("Content-Type", "text/plain; charset=utf-8");
  return r;
}

Response Response::Json(int status, const nlohmann::ordered_json& value) {
  Response r;
  r.status = status;
  r.body = DumpJson(value);
  r.SetHeader("Content-Type", "application/json");
  return r;
}

std::string DumpJson(const nlohmann::ordered_json& value, int indent) {
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default one would throw.
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace nubrix::devservice
