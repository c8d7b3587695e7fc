#include "gui/base/user_interface.h"

#include <atomic>
#include <optional>

#include <QApplication>
#include <QSystemTrayIcon>
#include <QWidget>

#include "gui/display.h"
#include "gui/base/headless.h"
#include "gui/notifications.h"
#include "gui/widgets.h"
#include "gui/gui_thread.h"
#include "gui/plugin_paths.h"
#include "gui/base/toast.h"
#include "gui/tray.h"
#include "log/log.h"

namespace nubrix::gui {
namespace {

class QtInterface : public UserInterface {
 public:
  QtInterface() {
    // Qt keeps a reference to these for the application's life; the
    // agent's own arguments never reach Qt's option parser.
    static int argc = 1;
    static char name[] = "nubrix-agent";
    static char* argv[] = {name, nullptr};
    // Plugins load from here on: only ever from the system's folder.
    PluginPathsPin pin;
    app_.emplace(argc, argv);
    pin.AppMade();  // logs a folder it could not keep out
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Nubrix"));
    // Work can be posted from here on, so windows opened during start-up
    // appear once Run takes the loop.
    SetGuiOpen(true);
  }
  ~QtInterface() override {
    SetGuiOpen(false);
    app_.reset();
  }

  void Run(std::stop_token ctx, event::Client tray_client) override {
    if (quit_) return Close();
    std::optional<Tray> tray;
    tray.emplace(std::move(tray_client), ctx);
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
      // A desktop without a notification area (no StatusNotifier host, no
      // system tray): the agent would run unseen. Said once, in the log and
      // to the player; the tray's messages go out as notifications.
      log::Info("No tray host on this desktop: running without the tray icon");
      if (auto [id, err] = ShowDesktopNotification({Phrase("state_title"), Phrase("no_tray_host"), {}, {}, -1}); err) {
        log::Error("Fail show notification: %v", err);
      }
    }
    std::stop_callback on_stop(ctx, [this] { Quit(); });
    StartToastActions();
    QApplication::exec();
    Close();
    tray.reset();
  }

  void Quit() override {
    quit_ = true;
    QMetaObject::invokeMethod(qApp, [] { QApplication::quit(); }, Qt::QueuedConnection);
  }
  bool headless() const override { return false; }

 private:
  // Refuses new work, then lets what was queued run (each refuses itself)
  // and closes every window so that the tasks waiting on them return.
  void Close() {
    SetGuiOpen(false);
    QCoreApplication::sendPostedEvents();
    QApplication::closeAllWindows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    StopToastActions();
  }

  std::optional<QApplication> app_;
  std::atomic<bool> quit_ = false;
};

}  // namespace

std::unique_ptr<UserInterface> NewUserInterface() {
  std::string reason = DisplayUnavailableReason();
  if (!reason.empty()) return std::make_unique<Headless>(std::move(reason));
  return std::make_unique<QtInterface>();
}

}  // namespace nubrix::gui
