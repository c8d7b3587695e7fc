/*
 * Accepts bytes as a picture only when they pass a PNG or JPEG check and then decode; FetchPicture
 * puts the download in front.
 */
#include "gui/picture_fetch.h"

#include "gui/base/toast.h"
#include "log/log.h"

namespace nubrix::gui {

Result<QImage> DecodePicture(std::string_view bytes) {
  // Runs before loadFromData, which would otherwise try the other image formats Qt supports.
  if (!LooksLikePngOrJpeg(bytes)) {
    Error err("not a PNG or JPEG picture");
    log::Error("Fail decode banner image, %v", err);
    return err;
  }
  QImage img;
  if (!img.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size())) ||
      img.isNull()) {
    Error err("damaged picture");
    log::Error("Fail decode banner image, %v", err);
    return err;
  }
  return img;
}

Result<QImage> FetchPicture(const std::string& url, std::stop_token st) {
  auto [bytes, err] = FetchPictureBytes(url, st);
  // FetchPictureBytes has already logged this failure.
  if (err) return err;
  return DecodePicture(bytes);
}

}  // namespace nubrix::gui
