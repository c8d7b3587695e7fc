#include "gui/gui_thread.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QThread>

#include "gui/main_icon.h"

namespace nubrix::gui {
namespace {

std::mutex g_mu;  // guards g_open
bool g_open = false;

struct Waiter {
  std::mutex mu;  // guards done and err
  std::condition_variable_any cv;
  bool done = false;
  Error err;
  QPointer<QWidget> window;  // read and written on the interface thread only

  void Finish(Error e) {
    std::lock_guard lk(mu);
    if (done) return;
    done = true;
    err = std::move(e);
    cv.notify_all();
  }
};

}  // namespace

bool PostToGui(std::function<void()> fn) {
  std::lock_guard lk(g_mu);
  if (!g_open || !qApp) return false;
  return QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
}

void SetGuiOpen(bool open) {
  std::lock_guard lk(g_mu);
  g_open = open;
}

bool IsGuiOpen() {
  std::lock_guard lk(g_mu);
  return g_open;
}

Error RunWindow(std::function<Result<QWidget*>()> make, std::stop_token st) {
  if (qApp && QThread::currentThread() == qApp->thread()) {
    // Waiting here would stall the very loop the window needs.
    return Error("window opened on the interface thread");
  }
  auto waiter = std::make_shared<Waiter>();
  const bool posted = PostToGui([waiter, make = std::move(make)] {
    // Work posted just before the interface closed still runs once while
    // the queue drains; it must not leave a window nobody closes.
    if (!IsGuiOpen()) return waiter->Finish(Error("no user interface"));
    auto [w, err] = make();
    if (err) return waiter->Finish(err);
    waiter->window = w;
    QObject::connect(w, &QObject::destroyed, [waiter] { waiter->Finish(Error()); });
    w->show();
    w->raise();
    w->activateWindow();
  });
  if (!posted) return Error("no user interface");

  std::unique_lock lk(waiter->mu);
  if (!waiter->cv.wait(lk, st, [&] { return waiter->done; })) {
    lk.unlock();
    // The window goes with the task; when the interface has already ended
    // it has closed every window itself.
    PostToGui([waiter] {
      if (waiter->window) waiter->window->close();
    });
    lk.lock();
    waiter->cv.wait(lk, [&] { return waiter->done; });
  }
  return waiter->err;
}

void PlaceSmallWindow(QWidget* w, int width, int height) {
  w->setFixedSize(width, height);
  auto [icon, err] = GetMainIcon();
  if (!err) w->setWindowIcon(icon);
  w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    w->move(area.center() - QPoint(width / 2, height / 2));
  }
}

}  // namespace nubrix::gui
