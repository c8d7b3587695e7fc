// The notification-area icon and its menu (bus client `tray`): opens the
// games page, the accounts and settings windows, asks for an agent update
// and quits; shows the connection state as its icon and in balloons, and
// re-labels itself when the language changes.
#pragma once

#include <stop_token>
#include <string>

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include "event/bus.h"
#include "gui/base/bus_pump.h"

namespace nubrix::gui {

// Balloon fields hold 256 and 64 UTF-16 units with the terminating zero;
// longer texts are cut to fit, never in the middle of a character.
QString CutUtf16(const QString& text, int units_with_zero);

class Tray : public QObject {
 public:
  // Subscribes `client` and starts the tray's event task; the icon shows
  // disconnected until told otherwise. On the interface thread.
  Tray(event::Client client, std::stop_token ctx);
  ~Tray() override;

  void SetConnected(bool connected);
  // A balloon on the icon, information or warning style.
  void ShowMessage(const std::string& title, const std::string& text, bool warning);
  void Relabel();
  void WindowClosed(int which);

  // For tests and screenshots.
  QMenu& menu() { return menu_; }
  QSystemTrayIcon& icon() { return icon_; }
  bool connected() const { return connected_; }
  QAction* gamesItem() const { return games_; }
  QAction* accountsItem() const { return accounts_; }
  QAction* settingsItem() const { return settings_; }
  QAction* checkUpdateItem() const { return check_update_; }
  QAction* quitItem() const { return quit_; }
  struct Balloon {
    QString title, text;
    bool warning = false;
  };
  const Balloon& lastBalloon() const { return last_balloon_; }

 private:
  QAction* AddItem();

  event::Client client_;
  QSystemTrayIcon icon_;
  QMenu menu_;
  QAction* games_ = nullptr;
  QAction* accounts_ = nullptr;
  QAction* settings_ = nullptr;
  QAction* check_update_ = nullptr;
  QAction* quit_ = nullptr;
  bool connected_ = false;
  Balloon last_balloon_;
  BusPump pump_;
};

}  // namespace nubrix::gui
