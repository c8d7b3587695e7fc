// Which proxy a request goes through, from the usual environment variables
// (HTTPS_PROXY, HTTP_PROXY, NO_PROXY and their lower-case forms; the
// upper-case form wins when both are set).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "net/url.h"
#include "base/error.h"

namespace nubrix::net {

// Reads one environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup ProcessEnv();

// The proxy for `target` (ws/wss count as http/https), or nullopt for a
// direct connection. Unlike some runtimes, loopback targets are proxied
// too unless NO_PROXY names them, so a local proxy can be tested.
Result<std::optional<Url>> ProxyForUrl(const Url& target, const EnvLookup& env);

// "Basic <base64(userinfo)>" for a proxy URL with credentials, else "".
std::string ProxyAuthorization(const Url& proxy);

}  // namespace nubrix::net
