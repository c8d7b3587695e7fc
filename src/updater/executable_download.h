// Fetching a published executable: a Zstandard stream from the update
// server, decoded straight into a fresh file.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "net/http_client.h"

namespace nubrix::updater {

// GETs `url` and writes the decoded stream to `path` (made afresh; see
// platform::CreateExecutableFile), then makes it durable. Errors: the
// transport's, "fail download" for a status other than 200, the decoder's,
// "unexpected EOF in zstd stream" for a body cut inside a frame, "update too
// large" past `max_size` decoded bytes, the file's, or "canceled". On
// failure whatever was written is removed again.
Error DownloadExecutable(net::HttpClient& http, const std::string& url, const std::string& path, int64_t max_size,
                         std::stop_token st);

}  // namespace nubrix::updater
