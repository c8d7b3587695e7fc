// Helpers shared by the network tests.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "net/http_client.h"
#include "net/tcp_connect.h"

namespace nubrix::net::testing {

// Dials every host on 127.0.0.1 (keeps tests off the real resolvers).
inline DialFunc LoopbackDial() {
  return [](std::string_view network, std::string_view address, std::stop_token st) {
    std::string a(address);
    return ConnectTcp({"127.0.0.1"}, a.substr(a.rfind(':') + 1), "tcp4", ConnectOptions{}, st);
  };
}

inline EnvLookup FixedEnv(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// A client for loopback tests: no proxy, loopback dialling, test limits.
inline std::unique_ptr<HttpClient> LoopbackClient(std::chrono::milliseconds idle = std::chrono::seconds(60)) {
  HttpClientOptions opts;
  opts.dial = LoopbackDial();
  opts.env = FixedEnv({});
  opts.idle_timeout = idle;
  return NewHttpClient(std::move(opts));
}

}  // namespace nubrix::net::testing
