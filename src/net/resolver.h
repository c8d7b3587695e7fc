// Name resolution for the dial function's entries: a DNS client (c-ares)
// asking either the system's configured name servers or chosen ones, IPv4
// records only.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"

namespace nubrix::net {

struct ResolverOptions {
  // "ip:port" of the name servers to ask over UDP; empty: the system's
  // configuration (resolv.conf and the hosts file).
  std::vector<std::string> servers;
  std::chrono::milliseconds timeout{5000};  // per exchange
  int tries = 2;
};

struct LookupResult {
  std::vector<std::string> ips;
  uint32_t ttl = 0;  // seconds, of the first record
};

// IPv4 addresses of `host`. An IP literal is returned as is.
Result<LookupResult> LookupIpv4(const std::string& host, const ResolverOptions& opts, std::stop_token st);

bool IsIpv4Literal(const std::string& host);

}  // namespace nubrix::net
