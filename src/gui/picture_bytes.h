// Fetches a picture's bytes through the shared HTTP client: only web links,
// only a 200 answer, at most a few megabytes. Each failure is logged once
// here; telling a picture from anything else is the decoder's part.
#pragma once

#include <stop_token>
#include <string>

#include "base/error.h"

namespace nubrix::gui {

inline constexpr size_t kMaxPictureBytes = 8 << 20;

Result<std::string> FetchPictureBytes(const std::string& url, std::stop_token st);

}  // namespace nubrix::gui
