/*
 * Picks the proxy for a target URL from the environment lookup passed in, and builds the
 * credentials text for it. ProxyForUrl takes the variable matching the target's scheme, lets a
 * matching NO_PROXY entry send the request direct, and only then parses the proxy address. A
 * malformed address therefore fails only requests that would use it.
 */
#include "net/proxy.h"

#include <boost/asio/ip/address_v4.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/ascii.h"
#include "base/env.h"
#include "base/gofmt.h"

namespace nubrix::net {
namespace {

// Lower-cases as well: MatchesEntry compares bytes, so its `host` has to be lower case too.
std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return AsciiLower(s);
}

// A variable set to an empty text counts as unset, so the lower-case name is still tried.
std::optional<std::string> FirstSet(const EnvLookup& env, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    auto v = env(name);
    if (v && !v->empty()) return v;
  }
  return std::nullopt;
}

// IPv4 only: the agent dials IPv4 exclusively.
bool ParseIpv4(const std::string& s, uint32_t* out) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address_v4(s, ec);
  if (ec) return false;
  *out = a.to_uint();
  return true;
}

bool MatchesEntry(const std::string& entry_in, const std::string& host, const std::string& port) {
  std::string entry = entry_in;
  if (entry == "*") return true;
  if (size_t slash = entry.find('/'); slash != std::string::npos) {
    uint32_t net = 0, ip = 0;
    int bits = std::atoi(entry.c_str() + slash + 1);
    if (!ParseIpv4(entry.substr(0, slash), &net) || !ParseIpv4(host, &ip) || bits < 0 || bits > 32) return false;
    // Shifting a 32-bit value by 32 is undefined, hence the separate case for 0.
    uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    return (net & mask) == (ip & mask);
  }
  std::string entry_port;
  // Only a single colon marks a port; an entry with several is left whole.
  if (size_t c = entry.rfind(':'); c != std::string::npos && entry.find(':') == c) {
    entry_port = entry.substr(c + 1);
    entry = entry.substr(0, c);
  }
  if (!entry_port.empty() && entry_port != port) return false;
  // *.example.com becomes .example.com, which covers subdomains but not example.com itself.
  if (entry.rfind("*.", 0) == 0) entry = entry.substr(1);
  if (entry.empty()) return false;
  if (entry.front() == '.') {
    return host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0;
  }
  if (host == entry) return true;
  // The dot keeps example.com from matching notexample.com.
  std::string dotted = "." + entry;
  return host.size() > dotted.size() && host.compare(host.size() - dotted.size(), dotted.size(), dotted) == 0;
}

}  // namespace

EnvLookup ProcessEnv() {
  return [](const char* name) { return GetEnv(name); };
}

Result<std::optional<Url>> ProxyForUrl(const Url& target, const EnvLookup& env) {
  bool secure = target.Secure();
  auto proxy = secure ? FirstSet(env, "HTTPS_PROXY", "https_proxy") : FirstSet(env, "HTTP_PROXY", "http_proxy");
  if (!proxy) return std::optional<Url>();
  if (auto no_proxy = FirstSet(env, "NO_PROXY", "no_proxy")) {
    std::string_view list = *no_proxy;
    while (!list.empty()) {
      size_t comma = list.find(',');
      std::string entry = Trim(list.substr(0, comma));
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      if (!entry.empty() && MatchesEntry(entry, target.host, target.port)) return std::optional<Url>();
    }
  }
  std::string text = *proxy;
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto [url, err] = ParseUrl(text);
  if (err) return Error(Sprintf("invalid proxy address %q: %v", *proxy, err));
  if (url.scheme != "http") return Error(Sprintf("proxy scheme %q is not supported", url.scheme));
  return std::optional<Url>(std::move(url));
}

std::string ProxyAuthorization(const Url& proxy) {
  if (proxy.userinfo.empty()) return "";
  // Four characters for each three bytes begun, plus the NUL that EVP_EncodeBlock writes: 5 bytes
  // need 9, and the resize to the returned 8 drops the NUL.
  std::string out(4 * ((proxy.userinfo.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(proxy.userinfo.data()),
                          static_cast<int>(proxy.userinfo.size()));
  out.resize(n);
  return "Basic " + out;
}

}  // namespace nubrix::net
