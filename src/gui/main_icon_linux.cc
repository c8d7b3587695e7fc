#include "gui/main_icon.h"

#include <vector>

#include <QPixmap>

namespace nubrix::gui {

Result<QIcon> IconFromImage(const IconDirEntry& entry, std::span<const uint8_t> image) {
  // The image reader takes whole icon files only.
  std::vector<uint8_t> one = SingleImageIconFile(entry, image);
  QImage decoded;
  if (!decoded.loadFromData(one.data(), static_cast<int>(one.size()), "ICO")) {
    return Error("icon image cannot be decoded");
  }
  return QIcon(QPixmap::fromImage(decoded));
}

}  // namespace nubrix::gui
