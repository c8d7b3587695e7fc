/*
 * Checks URL parsing, redirect resolution and proxy choice against tables of cases, with no
 * request sent. A URL is first parsed and its parts compared, then serves as the base for relative
 * references. The proxy cases hand each parsed URL to ProxyForUrl with a map of variables in place
 * of the process environment.
 */
#include <gtest/gtest.h>

#include "net/proxy.h"
#include "net/url.h"
#include "net_test_util.h"

namespace nubrix::net {
namespace {

TEST(UrlTest, ParsesAndResolvesRedirectTargets) {
  // The host is lowered, the port stays because 8443 is not the default of https, and the fragment
  // is left out of the target.
  auto [base, err] = ParseUrl("https://Example.com:8443/a/b/c?x=1#frag");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(base.host, "example.com");
  EXPECT_EQ(base.HostPort(), "example.com:8443");
  EXPECT_EQ(base.HostHeader(), "example.com:8443");
  EXPECT_EQ(base.target, "/a/b/c?x=1");
  // "../d" against /a/b/c drops "c", then goes up over "b", which gives /a/d. "?q" keeps the path
  // and replaces just the query. "//cdn.example.com/f" keeps the scheme alone, so port 8443 goes
  // too, and ":80" vanishes from the http result as the default port.
  struct Case {
    const char* ref;
    const char* want;
  } cases[] = {
      {"/d", "https://example.com:8443/d"},
      {"d?y=2", "https://example.com:8443/a/b/d?y=2"},
      {"../d", "https://example.com:8443/a/d"},
      {"//cdn.example.com/f", "https://cdn.example.com/f"},
      {"http://other:80/g", "http://other/g"},
      {"?q", "https://example.com:8443/a/b/c?q"},
  };
  for (const auto& c : cases) {
    auto [u, rerr] = ResolveReference(base, c.ref);
    ASSERT_FALSE(rerr) << c.ref << ": " << rerr.Text();
    EXPECT_EQ(u.String(), c.want) << c.ref;
  }
  // In order: a scheme that is not taken, an empty host, a port above 65535, and no scheme.
  for (const char* bad : {"ftp://x/", "https://", "https://h:99999/", "no-scheme"}) {
    EXPECT_TRUE(ParseUrl(bad).err) << bad;
  }
}

TEST(ProxyTest, ChoosesByEnvironment) {
  struct Case {
    const char* name;
    const char* url;
    std::map<std::string, std::string> env;
    std::string want;  // proxy host:port, "" for direct
  } cases[] = {
      {"https uses HTTPS_PROXY", "https://api.example.com/", {{"HTTPS_PROXY", "p:3128"}, {"HTTP_PROXY", "q:1"}}, "p:3128"},
      {"wss counts as https", "wss://ws.example.com/", {{"https_proxy", "http://p:8080"}}, "p:8080"},
      {"ws counts as http", "ws://ws.example.com/", {{"http_proxy", "q:1"}, {"HTTPS_PROXY", "p:2"}}, "q:1"},
      {"upper case wins", "https://a/", {{"HTTPS_PROXY", "p:1"}, {"https_proxy", "q:2"}}, "p:1"},
      {"no proxy set", "https://a/", {}, ""},
      {"exact host", "https://a.example.com/", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "a.example.com"}}, ""},
      {"domain and subdomains", "https://x.a.example.com/", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "example.com"}}, ""},
      {"leading dot: subdomains only", "https://example.com/", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", ".example.com"}}, "p:1"},
      {"not a suffix of a label", "https://badexample.com/", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "example.com"}}, "p:1"},
      {"star", "https://a/", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "*"}}, ""},
      {"CIDR", "https://10.1.2.3/", {{"HTTPS_PROXY", "p:1"}, {"no_proxy", "10.0.0.0/8"}}, ""},
      {"port must match", "https://a:8443/", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "a:443"}}, "p:1"},
      {"loopback is proxied unless listed", "https://127.0.0.1/", {{"HTTPS_PROXY", "p:1"}}, "p:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [url, uerr] = ParseUrl(c.url);
    ASSERT_FALSE(uerr);
    auto [proxy, err] = ProxyForUrl(url, testing::FixedEnv(c.env));
    ASSERT_FALSE(err) << err.Text();
    // Going direct is an empty proxy without an error, so it is turned into "" to compare with the
    // table.
    EXPECT_EQ(proxy ? proxy->HostPort() : "", c.want);
  }
  auto [url, uerr] = ParseUrl("https://a/");
  // The raw space in the user info must not make the proxy URL fail to parse.
  auto [proxy, err] = ProxyForUrl(url, testing::FixedEnv({{"HTTPS_PROXY", "http://user:pa ss@p:1"}}));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(ProxyAuthorization(*proxy), "Basic dXNlcjpwYSBzcw==");
}

}  // namespace
}  // namespace nubrix::net
