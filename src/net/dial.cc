#include "net/dial.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <random>

#include "log/log.h"
#include "net/http_client.h"
#include "net/tcp_connect.h"
#include "base/ascii.h"
#include "base/gofmt.h"
#include "base/query_escape.h"
#include "base/json_depth.h"

namespace nubrix::net {
namespace {

// Splits "host:port"; IPv6 literals and port-less addresses do not count.
bool SplitAddress(const std::string& address, std::string* host, std::string* port) {
  size_t c = address.find(':');
  if (c == std::string::npos || address.find(':', c + 1) != std::string::npos) return false;
  *host = address.substr(0, c);
  *port = address.substr(c + 1);
  return true;
}

bool SplitHostPort(const std::string& address, std::string* host, std::string* port) {
  size_t c = address.rfind(':');
  if (c == std::string::npos) return false;
  *host = address.substr(0, c);
  *port = address.substr(c + 1);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
  return true;
}

Error LookupFailure(const std::string& network, const Error& err) {
  return Error(Sprintf("dial %s: %s", network, err.Text()), LookupError{});
}

ConnectOptions ConnectOpts(const DialSettings& s) { return ConnectOptions{s.connect_timeout, s.keep_alive}; }

std::string RandomPadding() {
  thread_local std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> digit(65, 90), count(0, 499);
  std::string one = std::to_string(digit(rng));
  std::string out;
  for (int i = count(rng); i > 0; --i) out += one;
  return out;
}

// The JSON keys of a resolver answer match without regard to case.
const nlohmann::json* FindFold(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (EqualFold(it.key(), key)) return &it.value();
  }
  return nullptr;
}

}  // namespace

bool FailBackState::Available() {
  std::shared_lock lock(lock_);
  int64_t since = clock_->UnixSeconds() - last_fail_;
  if (fails_ > 10 && since < 600) return false;
  if (fails_ > 2 && since < 120) return false;
  return true;
}

void FailBackState::Fail() {
  std::unique_lock lock(lock_);
  ++fails_;
  last_fail_ = clock_->UnixSeconds();
}

void FailBackState::Success() {
  std::unique_lock lock(lock_);
  fails_ = 0;
  last_fail_ = 0;
}

uint32_t FailBackState::fails() {
  std::shared_lock lock(lock_);
  return fails_;
}

DialerFailBack::DialerFailBack(std::string name, ResolverOptions resolver, const DialSettings& settings)
    : FailBackState(settings.clock), name_(std::move(name)), resolver_(std::move(resolver)), settings_(settings) {}

Result<NetConn> DialerFailBack::DialContext(const std::string& network, const std::string& address,
                                            std::stop_token st) {
  std::string host, port;
  if (!SplitHostPort(address, &host, &port)) {
    return Error(Sprintf("dial %s %s: missing port in address", network, address), LookupError{});
  }
  auto [found, err] = LookupIpv4(host, resolver_, st);
  if (err) return err.Is<CancelError>() ? err : LookupFailure(network, err);
  return ConnectTcp(found.ips, port, network, ConnectOpts(settings_), st);
}

DialerFailBackDoh::DialerFailBackDoh(const DialSettings& settings)
    : FailBackState(settings.clock), settings_(settings) {
  HttpClientOptions opts;
  opts.use_proxy = false;
  opts.total_timeout = settings_.doh_timeout;
  // One query per name and lifetime: nothing to gain from kept connections.
  opts.keep_alive = false;
  DialSettings s = settings_;
  // Whatever host the URL names, the resolver is reached at its fixed address.
  opts.dial = [s](std::string_view, std::string_view, std::stop_token st) {
    return ConnectTcp({s.doh_ip}, s.doh_port, "tcp4", ConnectOpts(s), st);
  };
  http_ = NewHttpClient(std::move(opts));
}

DialerFailBackDoh::~DialerFailBackDoh() = default;

Result<DohCacheItem> DialerFailBackDoh::Resolve(const std::string& host, std::stop_token st) {
  HttpRequest req;
  req.url = "https://" + settings_.doh_host + "/resolve?name=" + tools::QueryEscape(host) +
            "&random_padding=" + RandomPadding() + "&type=A";
  req.headers.emplace_back("Host", settings_.doh_host);
  auto [resp, err] = http_->Do(req, st);
  if (err) return err;
  auto [body, rerr] = resp.body->ReadAll(1 << 20);
  resp.body.reset();
  if (rerr) return rerr;
  if (resp.status != 200) return Error("response code != 200");
  if (CheckJsonDepth(body)) return Error("doh: invalid JSON reply");
  nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) return Error("doh: invalid JSON reply");
  if (const auto* answer = FindFold(reply, "Answer"); answer && answer->is_array()) {
    for (const auto& rr : *answer) {
      const auto* type = FindFold(rr, "Type");
      const auto* data = FindFold(rr, "Data");
      const auto* ttl = FindFold(rr, "TTL");
      if (!type || !type->is_number_unsigned() || type->get<uint64_t>() != 1) continue;
      if (!data || !data->is_string()) continue;
      DohCacheItem item;
      item.ip = data->get<std::string>();
      uint32_t life = ttl && ttl->is_number_unsigned() ? ttl->get<uint32_t>() : 0;
      item.expire = settings_.clock->UnixSeconds() + life;
      return item;
    }
  }
  return Error("doh empty response");
}

Result<NetConn> DialerFailBackDoh::DialContext(const std::string& network, const std::string& address,
                                               std::stop_token st) {
  std::string host, port;
  if (!SplitAddress(address, &host, &port)) return LookupFailure(network, Error("wrong address"));
  std::string ip;
  if (IsIpv4Literal(host)) {
    ip = host;  // nothing to resolve
  } else {
    {
      std::shared_lock lock(lock_);
      auto it = cache_.find(host);
      if (it != cache_.end() && settings_.clock->UnixSeconds() < it->second.expire) ip = it->second.ip;
    }
    if (ip.empty()) {
      auto [item, err] = Resolve(host, st);
      if (err) return err.Is<CancelError>() ? err : LookupFailure(network, err);
      std::unique_lock lock(lock_);
      cache_[host] = item;
      ip = item.ip;
    }
  }
  return ConnectTcp({ip}, port, network, ConnectOpts(settings_), st);
}

FallbackDialer::FallbackDialer(const DialSettings& s) {
  entries_.push_back(std::make_unique<DialerFailBackDoh>(s));
  entries_.push_back(std::make_unique<DialerFailBack>("default", ResolverOptions{s.default_servers, s.dns_timeout}, s));
  entries_.push_back(std::make_unique<DialerFailBack>("yandex", ResolverOptions{{s.yandex_server}, s.dns_timeout}, s));
  entries_.push_back(std::make_unique<DialerFailBack>("google", ResolverOptions{{s.google_server}, s.dns_timeout}, s));
}

Result<NetConn> FallbackDialer::Dial(std::string_view network_in, std::string_view address_in, std::stop_token st) {
  std::string network(network_in);
  std::string address(address_in);
  // IPv4 is forced: the service's addresses are reached over IPv4 only.
  if (network == "tcp") network = "tcp4";
  if (network == "udp") network = "udp4";
  log::Debug("Dial %v %v", network, address);
  if (network != "tcp4") {
    Error err(Sprintf("dial %s %s: unsupported network", network, address));
    log::Error("Fail dial to %v: %v", address, err);
    return err;
  }
  Error last;
  bool tried = false;
  for (auto& entry : entries_) {
    if (!entry->Available()) continue;
    tried = true;
    auto [conn, err] = entry->DialContext(network, address, st);
    if (!err) {
      entry->Success();
      log::Debug("Connected %v -> %v (resolver:%s)", address, conn.RemoteAddress(), entry->GetName());
      return std::move(conn);
    }
    // A cancelled dial says nothing about the entry.
    if (err.Is<CancelError>()) return err;
    entry->Fail();
    last = err;
    if (err.Is<LookupError>()) log::Error("Lookup error: %v (by:%s)", err, entry->GetName());
  }
  if (!tried) last = Error("no dial");
  log::Error("Fail dial to %v: %v", address, last);
  return last;
}

namespace {
std::mutex g_settings_mu;  // guards g_settings
DialSettings g_settings;
}  // namespace

void SetDialSettings(DialSettings settings) {
  std::lock_guard lock(g_settings_mu);
  g_settings = std::move(settings);
}

const DialFunc& GetNetDialContext() {
  static const DialFunc kDial = [] {
    DialSettings s;
    {
      std::lock_guard lock(g_settings_mu);
      s = g_settings;
    }
    auto dialer = std::make_shared<FallbackDialer>(s);
    return DialFunc([dialer](std::string_view network, std::string_view address, std::stop_token st) {
      return dialer->Dial(network, address, st);
    });
  }();
  return kDial;
}

}  // namespace nubrix::net
