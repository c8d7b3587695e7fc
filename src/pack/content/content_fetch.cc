#include "pack/content/content_fetch.h"

#include "base/gofmt.h"

namespace nubrix::pack {

Result<std::unique_ptr<net::HttpBody>> GetFiles(net::HttpClient& client, std::stop_token st,
                                                const std::string& url, uint64_t offset,
                                                uint64_t size) {
  net::HttpRequest req;
  req.url = url;
  req.headers.emplace_back("Range", Sprintf("bytes=%d-%d", offset, offset + size - 1));
  auto [resp, err] = client.Do(req, st);
  if (err) return err;
  if (resp.status != 200 && resp.status != 206) return Error("not found");
  if (resp.content_length < 0 || static_cast<uint64_t>(resp.content_length) != size) {
    return Error("content length wrong");
  }
  return std::move(resp.body);
}

}  // namespace nubrix::pack
