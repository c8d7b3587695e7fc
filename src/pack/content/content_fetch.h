// One range request on a build's contents file.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "net/http_client.h"
#include "base/error.h"

namespace nubrix::pack {

// GETs bytes [offset, offset + size) of `url` with an inclusive Range
// header. A response whose length is not exactly `size` (a server that
// ignores ranges, a truncating proxy) fails with "content length wrong";
// any status but 200/206 with "not found". The body gives way to `st`.
Result<std::unique_ptr<net::HttpBody>> GetFiles(net::HttpClient& client, std::stop_token st,
                                                const std::string& url, uint64_t offset,
                                                uint64_t size);

}  // namespace nubrix::pack
