// The desktop's notification service (org.freedesktop.Notifications on the
// session bus): notifications with a picture and an "open" action, and the
// receiver that opens a notification's link when its action is invoked.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <QImage>
#include <QObject>
#include <QString>

#include "base/error.h"

namespace nubrix::gui {

// Hears ActionInvoked and NotificationClosed for the notifications this
// process showed; lives on the interface thread while the interface runs.
class NotificationActions : public QObject {
  Q_OBJECT

 public:
  static void Install();
  static void Uninstall();
  // Remembers the link of a shown notification (any thread).
  static void Remember(uint32_t id, std::string link);

 private slots:
  void onActionInvoked(uint id, const QString& action);
  void onClosed(uint id, uint reason);

 private:
  static std::mutex mu_;  // guards links_
  static std::map<uint32_t, std::string> links_;
};

struct DesktopNotification {
  QString summary;
  QString body;
  QImage image;  // may be null
  QString actionCaption;  // empty: no action (a message without a link)
  int timeoutMs = -1;
};

// Shows the notification and returns its id.
Result<uint32_t> ShowDesktopNotification(const DesktopNotification& n);

}  // namespace nubrix::gui
