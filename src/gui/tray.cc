#include "gui/tray.h"

#include "gui/gui_thread.h"
#include "gui/main_icon.h"
#include "gui/notifications.h"
#include "gui/base/topics.h"
#include "gui/widgets.h"
#include "log/log.h"
#include "tools/translations.h"

namespace nubrix::gui {
namespace {

constexpr int kBalloonTextUnits = 256;
constexpr int kBalloonTitleUnits = 64;
constexpr int kSettingsWindow = 1;
constexpr int kAccountsWindow = 2;
constexpr int kCheckUpdate = 3;

}  // namespace

QString CutUtf16(const QString& text, int units_with_zero) {
  const int room = units_with_zero - 1;
  if (text.size() <= room) return text;
  int n = room;
  // A surrogate pair stays whole or goes whole.
  if (n > 0 && text.at(n - 1).isHighSurrogate()) --n;
  return text.left(n);
}

Tray::Tray(event::Client client, std::stop_token ctx) : client_(std::move(client)) {
  using namespace nubrix::topics;
  games_ = AddItem();
  menu_.addSeparator();
  accounts_ = AddItem();
  settings_ = AddItem();
  check_update_ = AddItem();
  menu_.addSeparator();
  quit_ = AddItem();
  Relabel();
  icon_.setIcon(TrayIcon(false));
  icon_.setContextMenu(&menu_);

  QObject::connect(games_, &QAction::triggered, this, [this] { client_.Publish(tray::kRequestPlay); });
  QObject::connect(settings_, &QAction::triggered, this, [this] {
    settings_->setEnabled(false);
    client_.Publish(tray::kRequest, kSettingsWindow);
  });
  QObject::connect(accounts_, &QAction::triggered, this, [this] {
    accounts_->setEnabled(false);
    client_.Publish(tray::kRequest, kAccountsWindow);
  });
  QObject::connect(check_update_, &QAction::triggered, this,
                   [this] { client_.Publish(tray::kRequest, kCheckUpdate); });
  QObject::connect(quit_, &QAction::triggered, this, [this] { client_.Publish(tray::kRequestQuit); });
  // A left click opens the games page, as the first item does.
  QObject::connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger) games_->trigger();
  });

  event::Inbox<int> done(1);
  event::Inbox<event::NoData> translate(1);
  // The link's state: only the newest matters, so it replaces an older one
  // not yet shown.
  auto state = event::Inbox<bool>::Latest();
  event::Inbox<std::string> notify(1);
  client_.Subscribe(tray::kDone, done);
  client_.Subscribe(topics::gui::kTranslate, translate);
  client_.Subscribe(tray::kConnectionState, state);
  client_.Subscribe(tray::kNotify, notify);
  // The event task changes the tray only through the interface thread; a
  // call queued for a tray that is gone is dropped by the toolkit.
  auto post = [this](std::function<void()> fn) { QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection); };
  pump_.Add<int>(done, [post, this](int which) { post([this, which] { WindowClosed(which); }); });
  pump_.Add<event::NoData>(translate, [post, this](event::NoData) { post([this] { Relabel(); }); });
  pump_.Add<bool>(state, [post, this](bool on) { post([this, on] { SetConnected(on); }); });
  pump_.Add<std::string>(notify, [post, this](std::string text) {
    post([this, text = std::move(text)] { ShowMessage(tools::Translate("state_title"), text, false); });
  });
  pump_.Start(std::move(ctx));
  icon_.show();
}

Tray::~Tray() {
  pump_.Stop();
  client_.UnSubscribeAll();
}

QAction* Tray::AddItem() { return menu_.addAction(QString()); }

void Tray::Relabel() {
  icon_.setToolTip(Phrase("tray_tooltip"));
  const std::pair<QAction*, std::string_view> items[] = {
      {games_, "tray_menu_games"},       {accounts_, "tray_menu_accounts"}, {settings_, "tray_menu_settings"},
      {check_update_, "tray_menu_check_update"}, {quit_, "tray_menu_quit"},
  };
  for (const auto& [item, key] : items) {
    item->setText(Phrase(key));
    item->setToolTip(Phrase(std::string(key) + "_tooltip"));
  }
  menu_.setToolTipsVisible(true);
}

void Tray::WindowClosed(int which) {
  if (which == kSettingsWindow) settings_->setEnabled(true);
  if (which == kAccountsWindow) accounts_->setEnabled(true);
}

void Tray::SetConnected(bool connected) {
  connected_ = connected;
  icon_.setIcon(TrayIcon(connected));
  ShowMessage(tools::Translate("state_title"),
              tools::Translate(connected ? "state_connected" : "state_disconnected"), !connected);
}

void Tray::ShowMessage(const std::string& title, const std::string& text, bool warning) {
  const QString t = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
  const QString m = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  last_balloon_ = {CutUtf16(t, kBalloonTitleUnits), CutUtf16(m, kBalloonTextUnits), warning};
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    // No icon to hang a balloon on: the desktop's notification service
    // still reaches the player.
    if (auto [id, err] = ShowDesktopNotification({last_balloon_.title, last_balloon_.text, {}, {}, -1}); err) {
      log::Error("Fail show notification");
    }
    return;
  }
  if (!QSystemTrayIcon::supportsMessages() || !icon_.isVisible()) {
    log::Error("Fail show notification");
    return;
  }
  icon_.showMessage(last_balloon_.title, last_balloon_.text,
                    warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
}

}  // namespace nubrix::gui
