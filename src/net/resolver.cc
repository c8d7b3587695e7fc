#include "net/resolver.h"

#include <ares.h>

#include <mutex>
#include <vector>

#include "base/gofmt.h"
#include "net/socket_calls.h"

namespace nubrix::net {
namespace {

void InitAresOnce() {
  static std::once_flag once;
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

struct Query {
  bool done = false;
  int status = ARES_SUCCESS;
  LookupResult result;
};

void OnAddrInfo(void* arg, int status, int /*timeouts*/, struct ares_addrinfo* info) {
  auto* q = static_cast<Query*>(arg);
  q->done = true;
  q->status = status;
  if (status == ARES_SUCCESS && info) {
    bool first = true;
    for (auto* node = info->nodes; node; node = node->ai_next) {
      if (node->ai_family != AF_INET) continue;
      char buf[INET_ADDRSTRLEN];
      auto* sin = reinterpret_cast<sockaddr_in*>(node->ai_addr);
      if (!ares_inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) continue;
      q->result.ips.emplace_back(buf);
      if (first) {
        q->result.ttl = node->ai_ttl > 0 ? static_cast<uint32_t>(node->ai_ttl) : 0;
        first = false;
      }
    }
  }
  if (info) ares_freeaddrinfo(info);
}

std::string ServerList(const std::vector<std::string>& servers) {
  std::string csv;
  for (const auto& s : servers) {
    if (!csv.empty()) csv += ',';
    csv += s;
  }
  return csv;
}

}  // namespace

bool IsIpv4Literal(const std::string& host) {
  in_addr a{};
  return ares_inet_pton(AF_INET, host.c_str(), &a) == 1;
}

Result<LookupResult> LookupIpv4(const std::string& host, const ResolverOptions& opts, std::stop_token st) {
  if (IsIpv4Literal(host)) return LookupResult{{host}, 0};
  if (st.stop_requested()) return MakeCancelError();
  InitAresOnce();
  ares_options options{};
  int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
  options.timeout = static_cast<int>(opts.timeout.count());
  options.tries = opts.tries;
  ares_channel channel = nullptr;
  if (int rc = ares_init_options(&channel, &options, mask); rc != ARES_SUCCESS) {
    return Error(Sprintf("lookup %s: %s", host, ares_strerror(rc)));
  }
  if (!opts.servers.empty()) {
    if (int rc = ares_set_servers_ports_csv(channel, ServerList(opts.servers).c_str()); rc != ARES_SUCCESS) {
      ares_destroy(channel);
      return Error(Sprintf("lookup %s: bad name server list: %s", host, ares_strerror(rc)));
    }
  }
  Query q;
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  ares_getaddrinfo(channel, host.c_str(), nullptr, &hints, &OnAddrInfo, &q);
  // Short poll slices keep the lookup responsive to the stop token.
  while (!q.done) {
    if (st.stop_requested()) {
      ares_cancel(channel);  // runs the callback with ARES_ECANCELLED
      break;
    }
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
    std::vector<SocketWait> waits;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      bool r = ARES_GETSOCK_READABLE(bits, i), w = ARES_GETSOCK_WRITABLE(bits, i);
      if (r || w) waits.push_back(SocketWait{.socket = static_cast<NativeSocket>(socks[i]), .want_read = r, .want_write = w});
    }
    timeval tv{}, max_tv{0, 20000};
    timeval* wait = ares_timeout(channel, &max_tv, &tv);
    int ms = static_cast<int>(wait->tv_sec * 1000 + wait->tv_usec / 1000);
    if (WaitSockets(waits, ms) <= 0) {
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      continue;
    }
    for (const SocketWait& s : waits) {
      auto fd = static_cast<ares_socket_t>(s.socket);
      ares_socket_t r = s.readable ? fd : ARES_SOCKET_BAD;
      ares_socket_t w = s.writable ? fd : ARES_SOCKET_BAD;
      if (r != ARES_SOCKET_BAD || w != ARES_SOCKET_BAD) ares_process_fd(channel, r, w);
    }
  }
  ares_destroy(channel);
  if (st.stop_requested()) return MakeCancelError();
  if (q.status != ARES_SUCCESS) {
    const char* why = q.status == ARES_ENOTFOUND || q.status == ARES_ENODATA ? "no such host" : ares_strerror(q.status);
    return Error(Sprintf("lookup %s: %s", host, why));
  }
  if (q.result.ips.empty()) return Error(Sprintf("lookup %s: no such host", host));
  return q.result;
}

}  // namespace nubrix::net
