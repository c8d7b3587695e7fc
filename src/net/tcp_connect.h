// Opens one TCP connection to the first of several IPv4 addresses that
// answers, within an overall limit and giving way to a stop token.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "net/net_conn.h"

namespace nubrix::net {

struct ConnectOptions {
  std::chrono::milliseconds timeout{30000};
  std::chrono::seconds keep_alive{60};  // 0 leaves keep-alive off
};

// `network` only flavours the error texts ("dial tcp4 1.2.3.4:80: ...").
Result<NetConn> ConnectTcp(const std::vector<std::string>& ips, const std::string& port,
                           const std::string& network, const ConnectOptions& opts, std::stop_token st);

}  // namespace nubrix::net
