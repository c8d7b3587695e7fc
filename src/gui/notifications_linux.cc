/*
 * Talks to the notification service over the session bus in both directions.
 * ShowDesktopNotification asks what the server supports, sends text, picture and actions in a
 * Notify call and returns the id from the reply; Remember files a link under such an id. When the
 * service signals an invoked action, the receiver looks up the link and opens it, and a closed
 * notification drops its link. The link table is guarded by mu_, while Install and Uninstall
 * create and destroy the receiver.
 */
#include "gui/notifications.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QPointer>

#include "gui/base/toast.h"
#include "log/log.h"
#include "platform/shell.h"

namespace nubrix::gui {

// The "image-data" hint: width, height, row stride, alpha, bits per sample,
// channels, pixels.
struct NotificationImage {
  int width = 0;
  int height = 0;
  // Bytes per row: 400 for an RGBA picture 100 pixels wide.
  int rowStride = 0;
  // These defaults describe RGBA8888, the format ShowDesktopNotification converts to; a change
  // there needs a change here.
  bool hasAlpha = true;
  int bitsPerSample = 8;
  int channels = 4;
  QByteArray data;
};

}  // namespace nubrix::gui

// Has to stand outside the namespace and ahead of the first QVariant::fromValue for this type.
Q_DECLARE_METATYPE(nubrix::gui::NotificationImage)

namespace nubrix::gui {

// The order of the fields is the wire format, the D-Bus structure (iiibiiay); the reading operator
// must follow the same order.
QDBusArgument& operator<<(QDBusArgument& arg, const NotificationImage& img) {
  arg.beginStructure();
  arg << img.width << img.height << img.rowStride << img.hasAlpha << img.bitsPerSample << img.channels << img.data;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, NotificationImage& img) {
  arg.beginStructure();
  arg >> img.width >> img.height >> img.rowStride >> img.hasAlpha >> img.bitsPerSample >> img.channels >> img.data;
  arg.endStructure();
  return arg;
}

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kOpenAction = QStringLiteral("open");
// By the notification specification, this key is invoked by a click on the notification itself
// rather than on a button.
const QString kDefaultAction = QStringLiteral("default");

QPointer<NotificationActions> g_actions;

// Servers that read markup in the body get the text escaped, so a banner
// text is always shown as it was written.
bool ServerReadsMarkup(QDBusConnection& bus) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
  // Blocks the calling thread for up to 5000 ms; an invalid reply counts as no markup support.
  QDBusReply<QStringList> caps = bus.call(call, QDBus::Block, 5000);
  return caps.isValid() && caps.value().contains(QStringLiteral("body-markup"));
}

}  // namespace

std::mutex NotificationActions::mu_;
std::map<uint32_t, std::string> NotificationActions::links_;

void NotificationActions::Install() {
  // A second call while the receiver exists does nothing, so the signals are not connected twice.
  if (g_actions) return;
  qDBusRegisterMetaType<NotificationImage>();
  g_actions = new NotificationActions();
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Slots are matched by this text at run time, so changing their signature in the class alone
  // breaks the connection without a compile error.
  bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), g_actions,
              SLOT(onActionInvoked(uint, QString)));
  bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), g_actions,
              SLOT(onClosed(uint, uint)));
}

void NotificationActions::Uninstall() {
  // Deleting the receiver ends its signal connections and nulls the QPointer, so a later Install
  // starts afresh.
  delete g_actions;
  std::lock_guard lk(mu_);
  links_.clear();
}

void NotificationActions::Remember(uint32_t id, std::string link) {
  std::lock_guard lk(mu_);
  // Servers that never say "closed" must not make the table grow without
  // end; the oldest links go first.
  constexpr size_t kMaxRemembered = 64;
  // The map is sorted by id, so begin() is the lowest one: with ids 5 to 68 held (64 links),
  // adding 69 drops 5.
  if (links_.size() >= kMaxRemembered) links_.erase(links_.begin());
  links_[id] = std::move(link);
}

void NotificationActions::onActionInvoked(uint id, const QString& action) {
  if (action != kOpenAction && action != kDefaultAction) return;
  std::string link;
  {
    std::lock_guard lk(mu_);
    auto it = links_.find(id);
    if (it == links_.end()) return;  // another program's notification
    // Copied out so that the lock is not held while the link is opened.
    link = it->second;
  }
  // Only web links leave the agent, whatever the service sent.
  if (!platform::IsWebUrl(link)) {
    log::Error("Notification link refused: %q", link);
    return;
  }
  platform::OpenUrl(link);
}

void NotificationActions::onClosed(uint id, uint) {
  std::lock_guard lk(mu_);
  links_.erase(id);
}

void StartToastActions() { NotificationActions::Install(); }
void StopToastActions() { NotificationActions::Uninstall(); }

Result<uint32_t> ShowDesktopNotification(const DesktopNotification& n) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return Error("no session bus: " + bus.lastError().message().toStdString());
  // Registered here as well, so that sending a picture does not depend on Install having run.
  qDBusRegisterMetaType<NotificationImage>();

  QString body = n.body;
  if (ServerReadsMarkup(bus)) body = body.toHtmlEscaped();
  QVariantMap hints;
  if (!n.image.isNull()) {
    // This format keeps the bytes in the order R, G, B, A on every machine, as the hint expects.
    QImage rgba = n.image.convertToFormat(QImage::Format_RGBA8888);
    NotificationImage img;
    img.width = rgba.width();
    img.height = rgba.height();
    img.rowStride = static_cast<int>(rgba.bytesPerLine());
    img.data = QByteArray(reinterpret_cast<const char*>(rgba.constBits()), rgba.sizeInBytes());
    hints.insert(QStringLiteral("image-data"), QVariant::fromValue(img));
  }
  // A plain message (the tray's, without a link) offers nothing to click.
  const QStringList actions = n.actionCaption.isEmpty()
                                  ? QStringList{}
                                  : QStringList{kDefaultAction, n.actionCaption, kOpenAction, n.actionCaption};

  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  // The order is fixed by Notify. The 0u asks for a new notification instead of replacing one, and
  // a timeout of -1 leaves the expiry to the server.
  call << QStringLiteral("Nubrix") << 0u << QString() << n.summary << body << actions << hints << n.timeoutMs;
  QDBusReply<uint> reply = bus.call(call, QDBus::Block, 10000);
  if (!reply.isValid()) return Error("notification refused: " + reply.error().message().toStdString());
  return static_cast<uint32_t>(reply.value());
}

}  // namespace nubrix::gui
