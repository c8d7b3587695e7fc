// Draws the interface as a user sees it and saves PNG pictures of it: the
// tray menu (with a tray host on the display), the settings window in three
// languages, the accounts window, the link confirmation and the banners
// window. Run by scripts/gui-screenshots.sh on a virtual display.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QBuffer>
#include <QGroupBox>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include "event/bus.h"
#include "gui/gui_thread.h"
#include "gui/base/topics.h"
#include "gui/tray.h"
#include "gui/base/dialogs.h"
#include "settings/languages.h"
#include "settings/settings.h"
#include "test_server.h"
#include "tools/translations.h"

namespace nubrix::gui {
namespace {

using namespace std::chrono_literals;

// Runs Qt's event loop from the main thread until the condition holds, and returns false once the
// limit has passed. The condition is tested first, so one that already holds returns without
// handling events. It may run many times and should be cheap.
template <class F>
bool PumpUntil(F cond, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // A short pause, so that waiting doesn't keep a processor busy when no events come.
    std::this_thread::sleep_for(2ms);
  }
  return true;
}
// The condition never holds, so this handles events for the full 400 ms. It gives layout and
// painting time to finish where there is nothing definite to wait for.
void Settle() { PumpUntil([] { return false; }, 400ms); }

// Finds a top-level window by its object name once it is visible, or gives null after the default
// limit. The window belongs to the code that opened it, so the pointer must not be used after
// CloseWindow.
QWidget* WaitWindow(const char* name) {
  QWidget* found = nullptr;
  PumpUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == QLatin1String(name) && w->isVisible()) found = w;
    }
    return found != nullptr;
  });
  return found;
}

// Ends a window's task and keeps the loop running until the window is gone,
// so that the task's thread can be joined.
void CloseWindow(std::stop_source& task, const char* name) {
  task.request_stop();
  PumpUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      // Visibility isn't asked here, unlike in WaitWindow: a hidden window still exists, and the
      // wait is for its destruction.
      if (w->objectName() == QLatin1String(name)) return false;
    }
    return true;
  });
}

bool Save(const QPixmap& p, const std::string& dir, const char* name) {
  const std::string path = dir + "/" + name;
  if (!p.save(QString::fromStdString(path), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("%s\n", path.c_str());
  // Output to a pipe is buffered, so without the flush a script reading the paths would get them
  // late.
  std::fflush(stdout);
  return true;
}

// Draws a banner in memory and returns the bytes of a PNG file, ready to be served as a download.
std::string BannerPng(QColor from, QColor to, const QString& title, const QString& line) {
  QImage img(712, 400, QImage::Format_RGB32);
  QPainter p(&img);
  QLinearGradient g(0, 0, 712, 400);
  g.setColorAt(0, from);
  g.setColorAt(1, to);
  // A new QImage holds undefined pixels, so the fill has to cover all of it before anything is
  // drawn on top.
  p.fillRect(img.rect(), g);
  p.setPen(Qt::white);
  QFont f = p.font();
  f.setPixelSize(54);
  f.setBold(true);
  p.setFont(f);
  // The text box leaves 40 pixels on each side: 712 - 40 - 40 = 632. The title takes rows 110 to
  // 199 and the line below starts at 210, so they don't overlap.
  p.drawText(QRect(40, 110, 632, 90), Qt::AlignLeft | Qt::AlignVCenter, title);
  f.setPixelSize(24);
  f.setBold(false);
  p.setFont(f);
  p.drawText(QRect(40, 210, 632, 60), Qt::AlignLeft | Qt::AlignVCenter, line);
  // The painter must let go of the image before it is saved.
  p.end();
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return bytes.toStdString();
}

// Takes the pictures one after another, each window in its own scope so that it is gone before the
// next one opens. A picture that can't be saved doesn't stop the rest, but makes the result 1; a
// window that never appears ends the run with 1.
int Run(const std::string& out) {
  // A false warning of GCC 12 at -O2: stop_source's constructor hands the
  // object under construction to a state holder that never reads it, which
  // -Wmaybe-uninitialized takes for a read of an uninitialised value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  std::stop_source stop;
#pragma GCC diagnostic pop
  auto bus = event::NewBus(stop.get_token());
  // Plays the services' part: it publishes the answers that the windows wait for.
  event::Client observer = bus->NewClient("observer");
  IgnoreError(settings::ApplyTranslations("en_US"), "built-in language");
  bool ok = true;

  {
    Tray tray(bus->NewClient("tray"), stop.get_token());
    tray.SetConnected(true);
    Settle();
    const QRect icon = tray.icon().geometry();
    // Without a tray host the icon has no valid geometry, and the menu opens at a fixed point
    // instead of below the icon.
    QPoint at = icon.isValid() ? icon.bottomLeft() + QPoint(-140, 4) : QPoint(700, 30);
    tray.menu().popup(at);
    Settle();
    QScreen* screen = QGuiApplication::primaryScreen();
    // Taken from the whole screen, because the icon and the menu are separate windows and one
    // widget's own picture would miss the other.
    QPixmap full = screen->grabWindow(0);
    const QRect menu = tray.menu().geometry();
    // The frame covers icon and menu plus a margin, cut to the screen. A 200 by 300 menu at (700,
    // 30) with no icon gives an area 300 wide (60 + 200 + 40) and 324 high (8 + 300 + 16),
    // starting at (640, 22).
    QRect area = menu.united(icon.isValid() ? icon : menu).adjusted(-60, -8, 40, 16).intersected(full.rect());
    ok &= Save(full.copy(area), out, "tray-menu.png");
    // popup() doesn't wait for a choice, so the menu would otherwise stay open.
    tray.menu().hide();
  }

  for (const char* code : {"en_US", "ru_RU", "ja_JP"}) {
    IgnoreError(settings::ApplyTranslations(code), "built-in language");
    SettingsData data;
    data.Version = "5.2.3";
    data.Branch = "pr";
    data.Os = "linux";
    data.Arch = "amd64";
    data.Locales = settings::GetLocaleItems();
    data.Locale = code;
    data.GamesDir = "/home/player/Games";
    data.AutoStart = true;
    std::stop_source task;
    // The call lasts as long as the window does, so it gets its own thread while the main thread
    // keeps Qt's events going. It uses data and task by reference; both are declared earlier and
    // so outlive the thread, which is joined at the end of the scope.
    std::jthread opener([&] { IgnoreError(OpenSettings(data, bus->NewClient("gui-settings"), task.get_token()), "shown only"); });
    QWidget* w = WaitWindow("settings-window");
    if (!w) return 1;
    observer.Publish(topics::gui_settings::kKorvexSettings, korvex::FilterParams{false, true, false});
    // The group comes on when the filters have arrived, so the picture shows them filled in and
    // not greyed out.
    PumpUntil([&] { return w->findChild<QGroupBox*>("dont-show")->isEnabled(); });
    Settle();
    ok &= Save(w->grab(), out, (std::string("settings-") + code + ".png").c_str());
    CloseWindow(task, "settings-window");
  }
  // The loop ends in Japanese; the remaining windows are drawn in English.
  IgnoreError(settings::ApplyTranslations("en_US"), "built-in language");

  {
    std::stop_source task;
    std::jthread opener([&] { IgnoreError(OpenAccounts(bus->NewClient("gui-accounts"), task.get_token()), "shown only"); });
    QWidget* w = WaitWindow("accounts-window");
    if (!w) return 1;
    Settle();
    // Sent only once the window is up, so that its presenter is there to receive the answer.
    observer.Publish(topics::gui_accounts::kLinkedAccounts,
                     std::vector<auth::LinkedAccount>{{1048577, "nightfox", 1765800000, 1765790000},
                                                      {2097154, "ember_queen", 1765700000, 1765600000}});
    Settle();
    ok &= Save(w->grab(), out, "accounts.png");
    CloseWindow(task, "accounts-window");
  }

  {
    std::stop_source task;
    std::jthread opener([&] {
      IgnoreError(Confirm(tools::Translate("account_link_confirm_title"),
                          tools::TranslateF("account_link_confirm_text", 1048577, "nightfox"), task.get_token()),
                  "shown only");
    });
    QWidget* w = WaitWindow("confirm-dialog");
    if (!w) return 1;
    Settle();
    ok &= Save(w->grab(), out, "confirm.png");
    CloseWindow(task, "confirm-dialog");
  }

  {
    // Declared before the server, whose handler reads them by reference, so they outlive it.
    const std::vector<std::string> pictures = {
        BannerPng(QColor("#6a1b9a"), QColor("#f06292"), "Summer Sale", "Up to 70% off role-playing games"),
        BannerPng(QColor("#00695c"), QColor("#4dd0e1"), "New: Skyward Isles", "Pre-load now and play on day one"),
        BannerPng(QColor("#e65100"), QColor("#ffca28"), "Weekend Tournament", "Join the arena, win legendary skins"),
    };
    net::testing::TestServer server([&](const net::testing::TestRequest& req, net::testing::TestConn& conn) {
      // Any address other than the first two gets the third picture.
      const size_t i = req.target == "/1.png" ? 0 : req.target == "/2.png" ? 1 : 2;
      conn.Write(net::testing::Reply(200, pictures[i]));
    });
    std::vector<korvex::WindowBanner> banners = {
        {"v1", server.Url("/1.png"), "https://nubrix.example/c?k=v1"},
        {"v2", server.Url("/2.png"), "https://nubrix.example/c?k=v2"},
        {"v3", server.Url("/3.png"), "https://nubrix.example/c?k=v3"},
    };
    std::stop_source task;
    std::jthread opener([&] { IgnoreError(OpenWindowBanners(banners, bus->NewClient("gui-banners"), task.get_token()), "shown only"); });
    QWidget* w = WaitWindow("banners-window");
    if (!w) return 1;
    // Moves to the middle of three banners, where both page buttons are on.
    w->findChild<QPushButton*>("next")->click();
    // Waits twice as long, since the picture still has to be fetched from the server and drawn.
    Settle();
    Settle();
    ok &= Save(w->grab(), out, "banners.png");
    CloseWindow(task, "banners-window");
  }
  Settle();
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace nubrix::gui

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    // 2 stands for wrong usage, apart from the 1 that Run returns when a picture is missing.
    return 2;
  }
  // A count of 1 hides the output folder from Qt's own argument parsing. QApplication keeps a
  // reference to the count, so it has to live as long as the application does.
  static int qt_argc = 1;
  QApplication app(qt_argc, argv);
  // The windows open and close one by one, and closing one must not make Qt quit before the next
  // is opened.
  QApplication::setQuitOnLastWindowClosed(false);
  nubrix::gui::SetGuiOpen(true);
  return nubrix::gui::Run(argv[1]);
}
