// The process-wide HTTP client as the rest of the agent sees it: plain types,
// no Asio/Beast. Responses stream their body so large downloads never sit in
// memory, and every call gives way to the caller's stop token.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/net_conn.h"
#include "net/proxy.h"
#include "net/rate_limit.h"
#include "net/tls_config.h"
#include "base/error.h"

namespace nubrix::net {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;  // e.g. {"Range", "bytes=0-99"}
  std::string body;
};

// The body of a response, read as a stream.
class HttpBody {
 public:
  virtual ~HttpBody() = default;
  // Reads up to buf.size() bytes; a value of 0 without error is the end of
  // the body. Fails with a CancelError when the request's token stops.
  virtual Result<size_t> Read(std::span<uint8_t> buf) = 0;

  // Reads exactly buf.size() bytes; fails with "unexpected EOF" when the
  // body ends first.
  Error ReadFull(std::span<uint8_t> buf);
  // Reads the rest of the body; fails with "body too large" past `limit`.
  Result<std::string> ReadAll(size_t limit = 64 << 20);
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  int64_t content_length = -1;  // -1 when unknown
  std::unique_ptr<HttpBody> body;

  // First header of that name, matched without regard to case; "" if none.
  std::string Header(std::string_view name) const;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request (following redirects, but never from https to http)
  // and returns when the final response's head has arrived. The body stays
  // readable while the response lives; the token cuts short the request
  // and every later read of its body.
  virtual Result<HttpResponse> Do(const HttpRequest& req, std::stop_token st) = 0;

  // Closes the connections kept for later requests; the ones in use close
  // when their response is done.
  virtual void CloseIdleConnections() {}

  Result<HttpResponse> Get(const std::string& url, std::stop_token st) {
    HttpRequest r;
    r.url = url;
    return Do(r, st);
  }
};

// The shared client made by InitHttpClient at start-up (made with the
// system's roots alone if start-up has not called it).
HttpClient& GetHttpClient();

// How a client connects. Defaults are those of the shared client.
struct HttpClientOptions {
  std::shared_ptr<const TlsConfig> tls;  // null: the system's roots alone
  DialFunc dial;                         // null: GetNetDialContext()
  bool use_proxy = true;                 // from the environment (see proxy.h)
  EnvLookup env;                         // null: the process environment
  std::chrono::milliseconds tls_handshake_timeout{10000};
  // A connection on which no byte moves for this long while the client
  // waits for one fails, so a stalled server cannot hang a task.
  std::chrono::milliseconds idle_timeout{60000};
  std::chrono::milliseconds total_timeout{0};  // whole request incl. body; 0: none
  // A body arriving slower than `min_rate` bytes per second, measured over
  // `min_rate_window` of waiting for data, is cut as if the connection had
  // dropped: a server trickling a byte now and then cannot hold a task for
  // ever. 0 switches the rule off.
  int64_t min_rate = 1024;
  std::chrono::milliseconds min_rate_window{30000};
  int max_redirects = 10;
  // HTTP/1.1 keep-alive: a connection whose response was read to its end
  // serves the next request to the same scheme, host and port. At most
  // `max_idle_per_host` idle connections per server and `max_idle` in all
  // are kept, each for `idle_conn_timeout` at most. Off: one connection
  // per request ("Connection: close").
  bool keep_alive = true;
  size_t max_idle_per_host = 6;
  size_t max_idle = 10;
  std::chrono::milliseconds idle_conn_timeout{10000};
  // The bucket every body read draws from (it must outlive the client);
  // null: no cap. The shared client's is DownloadLimiter().
  RateLimiter* limiter = nullptr;
};

std::unique_ptr<HttpClient> NewHttpClient(HttpClientOptions opts);

// Makes the shared client; only the first call (of either form) has an
// effect. Its bodies draw from DownloadLimiter() unless `opts` names
// another bucket.
void InitHttpClient(std::shared_ptr<const TlsConfig> tls);
void InitHttpClient(HttpClientOptions opts);

}  // namespace nubrix::net
