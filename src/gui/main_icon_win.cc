#include "gui/main_icon.h"

#include <windows.h>

#include <QPixmap>

#include "gui/native_win.h"

namespace nubrix::gui {

Result<QIcon> IconFromImage(const IconDirEntry&, std::span<const uint8_t> image) {
  auto [handle, err] = CreateIconFromResourceEx(image, true, 0x00030000, 0, 0, 0);
  if (err) return err;
  HICON icon = reinterpret_cast<HICON>(handle);
  QImage decoded = QImage::fromHICON(icon);
  // The toolkit keeps its own copy of the pixels.
  DestroyIcon(icon);
  if (decoded.isNull()) return Error("icon image cannot be converted");
  return QIcon(QPixmap::fromImage(decoded));
}

}  // namespace nubrix::gui
