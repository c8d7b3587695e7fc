// The small part of URL handling the HTTP and WebSocket clients need:
// splitting http(s)/ws(s) URLs and resolving redirect targets.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace nubrix::net {

struct Url {
  std::string scheme;    // lower case: "http", "https", "ws", "wss"
  std::string userinfo;  // "user:pass" or ""
  std::string host;      // without brackets for IPv6 literals
  std::string port;      // explicit port or the scheme's default
  bool explicit_port = false;
  std::string target;    // path and query, at least "/"

  bool Secure() const { return scheme == "https" || scheme == "wss"; }
  // "host:port" (IPv6 hosts in brackets), as dialled and as sent in CONNECT.
  std::string HostPort() const;
  // Host header value: the port only when it is not the default one.
  std::string HostHeader() const;
  std::string String() const;
};

// Accepts http, https, ws and wss URLs; the fragment is dropped.
Result<Url> ParseUrl(std::string_view text);

// Resolves a Location header value against the URL it came from.
Result<Url> ResolveReference(const Url& base, std::string_view ref);

}  // namespace nubrix::net
