// Windows: the notification-area icon and its menu (bus client `tray`),
// kept on a hidden window of the interface thread. Opens the games page, the
// accounts and settings windows, asks for an agent update and quits; shows
// the connection state as its icon and in balloons, and re-labels itself
// when the language changes. Included only by *_win.cc files.
#pragma once

#include <windows.h>

#include <stop_token>
#include <string>
#include <vector>

#include "event/bus.h"
#include "gui/base/bus_pump.h"
#include "gui/win_window.h"

namespace nubrix::gui::win {

// The icon's id on its window.
inline constexpr UINT kTrayIconId = 100;
// The shell's notes about the icon (clicks) arrive as this message.
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;

// The menu items' command ids, in menu order.
enum TrayItem : int {
  kGamesItem = 1001,
  kAccountsItem = 1002,
  kSettingsItem = 1003,
  kCheckUpdateItem = 1004,
  kQuitItem = 1005,
};

// At most `units_with_zero` - 1 UTF-16 units of `text`; a surrogate pair
// stays whole or goes whole.
std::wstring CutUtf16(const std::wstring& text, size_t units_with_zero);

class Tray : public Window {
 public:
  // Adds the icon (disconnected until told otherwise), subscribes `client`
  // and starts the tray's event task. On the interface thread; an error when
  // the hidden window cannot be made.
  static Result<std::unique_ptr<Tray>> New(event::Client client, std::stop_token ctx);
  ~Tray() override;

  void SetConnected(bool connected);
  // A balloon on the icon, information or warning style.
  void ShowMessage(const std::string& title, const std::string& text, bool warning);
  void Relabel();
  void WindowClosed(int which);
  // What choosing a menu item does.
  void Choose(int item);

  // For tests and screenshots.
  struct ItemState {
    int id = 0;
    std::wstring text;
    std::string tooltip;
    bool enabled = false;
  };
  // The menu's items in order; separators have id 0.
  std::vector<ItemState> Items() const;
  HMENU menu() const { return menu_; }
  bool added() const { return added_; }
  bool connected() const { return connected_; }
  const std::wstring& tooltip() const { return tooltip_; }
  struct Balloon {
    std::wstring title, text;
    bool warning = false;
    bool shown = false;
  };
  const Balloon& lastBalloon() const { return last_balloon_; }
  // Shows the menu at the cursor, as a right click does.
  void ShowMenu();

 protected:
  bool OnMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;

 private:
  explicit Tray(event::Client client);
  void Start(std::stop_token ctx);
  // NIM_ADD with the current icon and tooltip.
  void AddIcon();
  void RemoveIcon();

  event::Client client_;
  UINT taskbar_created_ = 0;
  HMENU menu_ = nullptr;
  HICON icons_[2] = {nullptr, nullptr};  // disconnected, connected
  bool connected_ = false;
  bool added_ = false;
  std::wstring tooltip_;
  std::vector<std::string> tooltips_;  // per item; menus show none
  Balloon last_balloon_;
  BusPump pump_;
};

}  // namespace nubrix::gui::win
