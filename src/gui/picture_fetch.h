// Fetches a banner's picture through the shared HTTP client: only web
// links, only a 200 answer, at most a few megabytes, and only PNG or JPEG
// that decodes. Each failure is logged once here.
#pragma once

#include <stop_token>
#include <string>

#include <QImage>

#include "base/error.h"

namespace nubrix::gui {

inline constexpr size_t kMaxPictureBytes = 8 << 20;

Result<QImage> FetchPicture(const std::string& url, std::stop_token st);

// The same checks on bytes already fetched.
Result<QImage> DecodePicture(std::string_view bytes);

}  // namespace nubrix::gui
