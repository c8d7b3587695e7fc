// The process-wide dial function: IPv4 only, trying in order four ways of
// resolving a host name (DNS-over-HTTPS, the system's name servers, two
// public resolvers), moving on whenever a connection attempt fails. Entries
// that keep failing rest for a while.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/net_conn.h"
#include "net/resolver.h"
#include "base/clock.h"

namespace nubrix::net {

class HttpClient;

// Where the entries send their questions. The defaults are the public
// services; tests point them at loopback.
struct DialSettings {
  std::string doh_host = "dns.google";  // TLS name and Host header
  std::string doh_ip = "8.8.8.8";       // always dialled, whatever the name says
  std::string doh_port = "443";
  std::vector<std::string> default_servers;  // empty: the system's configuration
  std::string yandex_server = "77.88.8.8:53";
  std::string google_server = "8.8.8.8:53";
  std::chrono::milliseconds connect_timeout{30000};
  std::chrono::seconds keep_alive{60};
  std::chrono::milliseconds dns_timeout{5000};
  std::chrono::milliseconds doh_timeout{10000};  // whole resolver request
  std::shared_ptr<Clock> clock = SystemClockPtr();
};

// One entry of the fall-back list.
class DialerFailBackInterface {
 public:
  virtual ~DialerFailBackInterface() = default;
  virtual bool Available() = 0;
  virtual Result<NetConn> DialContext(const std::string& network, const std::string& address, std::stop_token st) = 0;
  virtual void Fail() = 0;
  virtual void Success() = 0;
  virtual const std::string& GetName() const = 0;
};

// The rest rules shared by both kinds of entry.
class FailBackState {
 public:
  explicit FailBackState(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}
  bool Available();
  void Fail();
  void Success();
  uint32_t fails();

 protected:
  std::shared_ptr<Clock> clock_;
  std::shared_mutex lock_;  // guards fails_, last_fail_
  uint32_t fails_ = 0;
  int64_t last_fail_ = 0;
};

// An entry resolving with a DNS client (system or chosen name servers).
class DialerFailBack : public DialerFailBackInterface, protected FailBackState {
 public:
  DialerFailBack(std::string name, ResolverOptions resolver, const DialSettings& settings);
  bool Available() override { return FailBackState::Available(); }
  Result<NetConn> DialContext(const std::string& network, const std::string& address, std::stop_token st) override;
  void Fail() override { FailBackState::Fail(); }
  void Success() override { FailBackState::Success(); }
  const std::string& GetName() const override { return name_; }

 private:
  std::string name_;
  ResolverOptions resolver_;
  DialSettings settings_;
};

struct DohCacheItem {
  std::string ip;
  int64_t expire = 0;  // Unix seconds
};

// An entry resolving by DNS-over-HTTPS itself, answers cached per TTL.
class DialerFailBackDoh : public DialerFailBackInterface, protected FailBackState {
 public:
  explicit DialerFailBackDoh(const DialSettings& settings);
  ~DialerFailBackDoh() override;
  bool Available() override { return FailBackState::Available(); }
  Result<NetConn> DialContext(const std::string& network, const std::string& address, std::stop_token st) override;
  void Fail() override { FailBackState::Fail(); }
  void Success() override { FailBackState::Success(); }
  const std::string& GetName() const override { return name_; }

  // Asks the resolver service for the host's first IPv4 record.
  Result<DohCacheItem> Resolve(const std::string& host, std::stop_token st);

 private:
  std::string name_ = "doh";
  DialSettings settings_;
  std::unique_ptr<HttpClient> http_;
  std::unordered_map<std::string, DohCacheItem> cache_;
};

// The ordered list and the dial function over it.
class FallbackDialer {
 public:
  explicit FallbackDialer(const DialSettings& settings);
  explicit FallbackDialer(std::vector<std::unique_ptr<DialerFailBackInterface>> entries)
      : entries_(std::move(entries)) {}
  Result<NetConn> Dial(std::string_view network, std::string_view address, std::stop_token st);
  DialerFailBackInterface& entry(size_t i) { return *entries_[i]; }

 private:
  std::vector<std::unique_ptr<DialerFailBackInterface>> entries_;
};

// Settings for the process-wide list; takes effect only before the first
// GetNetDialContext().
void SetDialSettings(DialSettings settings);

// The process-wide dial function; the first call builds the list.
const DialFunc& GetNetDialContext();

}  // namespace nubrix::net
