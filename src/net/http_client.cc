// The Beast-free parts of the HTTP client: body helpers and the shared
// instance.
#include "net/http_client.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "base/ascii.h"

namespace nubrix::net {

Error HttpBody::ReadFull(std::span<uint8_t> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    auto [n, err] = Read(buf.subspan(got));
    if (err) return err;
    if (n == 0) return Error("unexpected EOF");
    got += n;
  }
  return {};
}

Result<std::string> HttpBody::ReadAll(size_t limit) {
  std::string out;
  size_t chunk = 64 << 10;
  while (true) {
    size_t old = out.size();
    out.resize(old + chunk);
    auto [n, err] = Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()) + old, chunk));
    out.resize(old + n);
    if (err) return err;
    if (n == 0) return out;
    if (out.size() > limit) return Error("body too large");
  }
}

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

namespace {
std::once_flag g_init_once;
std::unique_ptr<HttpClient> g_client;
}  // namespace

void InitHttpClient(HttpClientOptions opts) {
  std::call_once(g_init_once, [&] {
    if (!opts.limiter) opts.limiter = &DownloadLimiter();
    g_client = NewHttpClient(std::move(opts));
  });
}

void InitHttpClient(std::shared_ptr<const TlsConfig> tls) {
  HttpClientOptions opts;
  opts.tls = std::move(tls);
  InitHttpClient(std::move(opts));
}

HttpClient& GetHttpClient() {
  InitHttpClient(HttpClientOptions{});
  return *g_client;
}

}  // namespace nubrix::net
