// A banner's picture fetched (picture_bytes.h) and decoded: only PNG or
// JPEG that decodes. Each failure is logged once.
#pragma once

#include <stop_token>
#include <string>

#include <QImage>

#include "base/error.h"
#include "gui/picture_bytes.h"

namespace nubrix::gui {

Result<QImage> FetchPicture(const std::string& url, std::stop_token st);

// The same checks on bytes already fetched.
Result<QImage> DecodePicture(std::string_view bytes);

}  // namespace nubrix::gui
