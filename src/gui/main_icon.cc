/*
 * Turns the embedded icon and placeholder files into toolkit images. The window icon takes one
 * 16x16 image through IconDir and the platform's IconFromImage and is cached; the tray icons and
 * the placeholder are decoded again on each call.
 */
#include "gui/main_icon.h"

#include <mutex>
#include <optional>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPixmap>

#include "gui/base/icon_dir.h"

namespace nubrix::gui {
namespace {

constexpr char kMainIconPath[] = ":/nubrix/main.ico";
constexpr char kDisconnectedIconPath[] = ":/nubrix/disconnected.ico";
constexpr char kPlaceholderPath[] = ":/nubrix/banner_placeholder.png";

Result<QByteArray> ReadResource(const char* path) {
  QFile f(QString::fromLatin1(path));
  if (!f.open(QIODevice::ReadOnly)) return Error("resource missing: " + std::string(path));
  return f.readAll();
}

Result<QIcon> MakeMainIcon() {
  auto [bytes, err] = ReadResource(kMainIconPath);
  if (err) return err;
  // The span views the buffer without owning it, so bytes has to outlive the parsing.
  std::span<const uint8_t> file(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
  auto [dir, perr] = IconDir::Parse(file);
  if (perr) return perr;
  auto [image, ierr] = dir.GetIconImage(16, 16);
  if (ierr) return ierr;
  // The first 16x16 entry goes along with the image, because IconFromImage may rebuild a one-image
  // icon file from the two.
  IconDirEntry entry;
  for (const IconDirEntry& e : dir.entries()) {
    if (e.width == 16 && e.height == 16) {
      entry = e;
      break;
    }
  }
  return IconFromImage(entry, image);
}

QIcon LoadAllSizes(const char* path) {
  QIcon icon;
  QImageReader reader(QString::fromLatin1(path), "ICO");
  do {
    QImage img = reader.read();
    // An image that fails to decode is skipped, so the icon can end up with fewer sizes or none.
    if (!img.isNull()) icon.addPixmap(QPixmap::fromImage(img));
  } while (reader.jumpToNextImage());
  return icon;
}

}  // namespace

Result<QIcon> GetMainIcon() {
  static std::mutex mu;
  static std::optional<QIcon> cached;
  std::lock_guard lk(mu);
  if (cached) return *cached;
  auto [icon, err] = MakeMainIcon();
  // A failure leaves the cache empty, so the next call tries again.
  if (err) return err;
  cached = icon;
  return icon;
}

QIcon TrayIcon(bool connected) { return LoadAllSizes(connected ? kMainIconPath : kDisconnectedIconPath); }

QImage BannerPlaceholder() { return QImage(QString::fromLatin1(kPlaceholderPath), "PNG"); }

}  // namespace nubrix::gui
