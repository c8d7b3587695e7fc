#include "gui/base/toast.h"

#include "gui/notifications.h"
#include "gui/picture_fetch.h"
#include "log/log.h"
#include "platform/shell.h"
#include "tools/translations.h"

namespace nubrix::gui {

// The desktop's notification service takes the picture's pixels with the
// call, so no picture file is left behind to delete.
Error Toast::Push(std::stop_token st) {
  if (!platform::IsWebUrl(HrefUrl)) {
    log::Error("Toast skipped: its link %q is not a web address", HrefUrl);
    return Error("toast link is not a web address");
  }
  auto [picture, err] = FetchPicture(ImageUrl, st);
  if (err) return err;
  DesktopNotification n;
  n.summary = QString::fromStdString(tools::Translate("state_title"));
  n.body = QString::fromStdString(Text);
  // The pixels travel in the call; a notification shows a small picture,
  // and a large one could exceed the bus's message size.
  constexpr int kMaxSide = 512;
  n.image = picture.width() > kMaxSide || picture.height() > kMaxSide
                ? picture.scaled(kMaxSide, kMaxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                : picture;
  n.actionCaption = QString::fromStdString(ButtonCaption);
  n.timeoutMs = LongDuration ? 25000 : 7000;
  auto [id, serr] = ShowDesktopNotification(n);
  if (serr) return serr;
  NotificationActions::Remember(id, HrefUrl);
  return Error();
}

}  // namespace nubrix::gui
