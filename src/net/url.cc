/*
 * Splits http(s) and ws(s) URLs into a Url and resolves references against one. ParseUrl cuts the
 * text from the outside in: scheme, fragment, target, userinfo, then host and port.
 * ResolveReference hands references that name their own host back to ParseUrl and merges the
 * others into a copy of the base, where CleanPath removes the dot segments. A target that comes
 * straight from ParseUrl is not cleaned.
 */
#include "net/url.h"

#include <algorithm>
#include <cctype>

#include "base/ascii.h"
#include "base/gofmt.h"

namespace nubrix::net {
namespace {

std::string DefaultPort(std::string_view scheme) {
  return (scheme == "https" || scheme == "wss") ? "443" : "80";
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Removes "." and ".." segments the way browsers and Go do for references.
std::string CleanPath(std::string_view path) {
  std::string out;
  size_t i = 0;
  std::vector<std::string> segs;
  bool trailing = false;
  // "<=" gives a path ending in "/" one last, empty segment, which is kept so the slash survives:
  // "/a/b/" stays as it is. A final "." or ".." sets `trailing` instead, so "/a/b/.." becomes
  // "/a/". A ".." with nothing left to pop is ignored.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    trailing = false;
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
      trailing = true;
    } else if (seg == ".") {
      trailing = true;
    } else if (!seg.empty() || j == path.size()) {
      segs.emplace_back(seg);
    }
    i = j + 1;
  }
  for (const auto& s : segs) {
    out += '/';
    out += s;
  }
  if (out.empty()) out = "/";
  if (trailing && out.back() != '/') out += '/';
  return out;
}

}  // namespace

std::string Url::HostPort() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + port;
}

std::string Url::HostHeader() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (explicit_port && port != DefaultPort(scheme)) h += ":" + port;
  return h;
}

std::string Url::String() const {
  std::string s = scheme + "://";
  if (!userinfo.empty()) s += userinfo + "@";
  return s + HostHeader() + target;
}

Result<Url> ParseUrl(std::string_view text) {
  Url u;
  size_t colon = text.find("://");
  if (colon == std::string_view::npos) return Error(Sprintf("parse %q: missing scheme", text));
  u.scheme = AsciiLower(text.substr(0, colon));
  if (u.scheme != "http" && u.scheme != "https" && u.scheme != "ws" && u.scheme != "wss") {
    return Error(Sprintf("unsupported protocol scheme %q", u.scheme));
  }
  std::string_view rest = text.substr(colon + 3);
  // The fragment goes first, so a "/", "?" or "@" inside it cannot shift the cuts below.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  size_t path_start = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, path_start);
  std::string_view target = path_start == std::string_view::npos ? "" : rest.substr(path_start);
  // The last "@" splits, so "u:p@x@host" gives userinfo "u:p@x" and host "host".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    u.userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return Error(Sprintf("parse %q: missing ']' in host", text));
    u.host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Error(Sprintf("parse %q: invalid port", text));
      port = after.substr(1);
    }
  } else {
    size_t c = authority.rfind(':');
    if (c != std::string_view::npos) {
      port = authority.substr(c + 1);
      authority = authority.substr(0, c);
    }
    u.host = AsciiLower(authority);
  }
  if (u.host.empty()) return Error(Sprintf("parse %q: no host in request URL", text));
  if (!port.empty()) {
    // The digit and length checks come before std::stoi, which would throw on other text; at most
    // 99999 reaches it.
    if (!AllDigits(port) || port.size() > 5 || std::stoi(std::string(port)) > 65535) {
      return Error(Sprintf("parse %q: invalid port %q", text, port));
    }
    u.port = port;
    u.explicit_port = true;
  } else {
    u.port = DefaultPort(u.scheme);
  }
  if (target.empty() || target.front() == '?') {
    u.target = "/" + std::string(target);
  } else {
    u.target = target;
  }
  return u;
}

Result<Url> ResolveReference(const Url& base, std::string_view ref) {
  if (ref.find("://") != std::string_view::npos) {
    size_t first_sep = ref.find_first_of("/?#");
    if (first_sep == std::string_view::npos || first_sep > ref.find("://")) return ParseUrl(ref);
  }
  if (ref.substr(0, 2) == "//") return ParseUrl(base.scheme + ":" + std::string(ref));
  Url u = base;
  if (size_t hash = ref.find('#'); hash != std::string_view::npos) ref = ref.substr(0, hash);
  // An empty or fragment-only reference keeps the base whole, its query included.
  if (ref.empty()) return u;
  std::string_view query;
  std::string_view path = ref;
  if (size_t q = ref.find('?'); q != std::string_view::npos) {
    path = ref.substr(0, q);
    query = ref.substr(q);
  }
  // The base's query is dropped before the merge, so a "/" in it cannot be taken for the last
  // folder.
  std::string base_path = base.target.substr(0, base.target.find('?'));
  std::string merged;
  if (path.empty()) {
    merged = base_path;
  } else if (path.front() == '/') {
    merged = std::string(path);
  } else {
    // With base "/a/b?x=1" and reference "c", the base path "/a/b" is cut after its last "/",
    // giving "/a/c".
    merged = base_path.substr(0, base_path.rfind('/') + 1) + std::string(path);
  }
  u.target = CleanPath(merged) + std::string(query);
  return u;
}

}  // namespace nubrix::net
