#include "gui/tray_win.h"

#include <shellapi.h>

#include "gui/embedded_art.h"
#include "gui/base/topics.h"
#include "log/log.h"
#include "tools/translations.h"

namespace nubrix::gui::win {
namespace {

constexpr int kSettingsWindow = 1;
constexpr int kAccountsWindow = 2;
constexpr int kCheckUpdate = 3;
constexpr wchar_t kTrayClass[] = L"NubrixTray";

constexpr std::pair<int, const char*> kItems[] = {
    {kGamesItem, "tray_menu_games"},       {0, nullptr},
    {kAccountsItem, "tray_menu_accounts"}, {kSettingsItem, "tray_menu_settings"},
    {kCheckUpdateItem, "tray_menu_check_update"}, {0, nullptr},
    {kQuitItem, "tray_menu_quit"},
};

template <size_t N>
void CopyField(wchar_t (&field)[N], const std::wstring& text) {
  const std::wstring cut = CutUtf16(text, N);
  std::copy(cut.begin(), cut.end(), field);
  field[cut.size()] = L'\0';
}

NOTIFYICONDATAW IconData(HWND hwnd) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = hwnd;
  data.uID = kTrayIconId;
  return data;
}

}  // namespace

std::wstring CutUtf16(const std::wstring& text, size_t units_with_zero) {
  const size_t room = units_with_zero == 0 ? 0 : units_with_zero - 1;
  if (text.size() <= room) return text;
  size_t n = room;
  if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  return text.substr(0, n);
}

Tray::Tray(event::Client client) : client_(std::move(client)) {}

Result<std::unique_ptr<Tray>> Tray::New(event::Client client, std::stop_token ctx) {
  std::unique_ptr<Tray> tray(new Tray(std::move(client)));
  if (Error err = tray->CreateHidden(kTrayClass)) return err;
  tray->Start(std::move(ctx));
  return tray;
}

void Tray::Start(std::stop_token ctx) {
  using namespace nubrix::topics;
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  const int size = GetSystemMetrics(SM_CXSMICON);
  for (bool connected : {false, true}) {
    auto [icon, err] = IconFromFile(connected ? MainIconFile() : DisconnectedIconFile(), size);
    if (err) log::Error("Fail make tray icon: %v", err);
    icons_[connected] = err ? nullptr : icon;
  }
  menu_ = CreatePopupMenu();
  tooltips_.assign(std::size(kItems), std::string());
  for (const auto& [id, key] : kItems) {
    if (id == 0) {
      AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuW(menu_, MF_STRING, static_cast<UINT_PTR>(id), L"");
    }
  }
  Relabel();
  AddIcon();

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
  pump_.Add<int>(done, [this](int which) { Post([this, which] { WindowClosed(which); }); });
  pump_.Add<event::NoData>(translate, [this](event::NoData) { Post([this] { Relabel(); }); });
  pump_.Add<bool>(state, [this](bool on) { Post([this, on] { SetConnected(on); }); });
  pump_.Add<std::string>(notify, [this](std::string text) {
    Post([this, text = std::move(text)] { ShowMessage(tools::Translate("state_title"), text, false); });
  });
  pump_.Start(std::move(ctx));
}

Tray::~Tray() {
  pump_.Stop();
  client_.UnSubscribeAll();
  RemoveIcon();
  if (menu_) DestroyMenu(menu_);
  for (HICON icon : icons_) {
    if (icon) DestroyIcon(icon);
  }
}

void Tray::AddIcon() {
  NOTIFYICONDATAW data = IconData(hwnd());
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kTrayCallbackMessage;
  data.hIcon = icons_[connected_];
  CopyField(data.szTip, tooltip_);
  added_ = Shell_NotifyIconW(NIM_ADD, &data);
  if (!added_) log::Error("Fail add tray icon");
}

void Tray::RemoveIcon() {
  if (!added_) return;
  NOTIFYICONDATAW data = IconData(hwnd());
  Shell_NotifyIconW(NIM_DELETE, &data);
  added_ = false;
}

void Tray::Relabel() {
  tooltip_ = WideText(tools::Translate("tray_tooltip"));
  for (size_t i = 0; i < std::size(kItems); ++i) {
    const auto& [id, key] = kItems[i];
    if (id == 0) continue;
    const std::wstring text = WideText(tools::Translate(key));
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_STRING;
    info.dwTypeData = const_cast<wchar_t*>(text.c_str());
    SetMenuItemInfoW(menu_, static_cast<UINT>(id), FALSE, &info);
    tooltips_[i] = tools::Translate(std::string(key) + "_tooltip");
  }
  if (!added_) return;
  NOTIFYICONDATAW data = IconData(hwnd());
  data.uFlags = NIF_TIP;
  CopyField(data.szTip, tooltip_);
  if (!Shell_NotifyIconW(NIM_MODIFY, &data)) log::Error("Fail set tray tooltip");
}

void Tray::WindowClosed(int which) {
  if (which == kSettingsWindow) EnableMenuItem(menu_, kSettingsItem, MF_BYCOMMAND | MF_ENABLED);
  if (which == kAccountsWindow) EnableMenuItem(menu_, kAccountsItem, MF_BYCOMMAND | MF_ENABLED);
}

void Tray::Choose(int item) {
  using namespace nubrix::topics;
  // A disabled item cannot be chosen from the menu; a second click that
  // raced the disabling is dropped here too.
  const UINT state = GetMenuState(menu_, static_cast<UINT>(item), MF_BYCOMMAND);
  if (state == static_cast<UINT>(-1) || (state & (MF_GRAYED | MF_DISABLED))) return;
  switch (item) {
    case kGamesItem:
      client_.Publish(tray::kRequestPlay);
      break;
    case kSettingsItem:
      EnableMenuItem(menu_, kSettingsItem, MF_BYCOMMAND | MF_GRAYED);
      client_.Publish(tray::kRequest, kSettingsWindow);
      break;
    case kAccountsItem:
      EnableMenuItem(menu_, kAccountsItem, MF_BYCOMMAND | MF_GRAYED);
      client_.Publish(tray::kRequest, kAccountsWindow);
      break;
    case kCheckUpdateItem:
      client_.Publish(tray::kRequest, kCheckUpdate);
      break;
    case kQuitItem:
      client_.Publish(tray::kRequestQuit);
      break;
  }
}

void Tray::SetConnected(bool connected) {
  connected_ = connected;
  if (added_) {
    NOTIFYICONDATAW data = IconData(hwnd());
    data.uFlags = NIF_ICON;
    data.hIcon = icons_[connected];
    if (!Shell_NotifyIconW(NIM_MODIFY, &data)) log::Error("Fail set tray icon");
  }
  ShowMessage(tools::Translate("state_title"),
              tools::Translate(connected ? "state_connected" : "state_disconnected"), !connected);
}

void Tray::ShowMessage(const std::string& title, const std::string& text, bool warning) {
  NOTIFYICONDATAW data = IconData(hwnd());
  data.uFlags = NIF_INFO | NIF_REALTIME;
  last_balloon_ = {CutUtf16(WideText(title), std::size(data.szInfoTitle)),
                   CutUtf16(WideText(text), std::size(data.szInfo)), warning, false};
  CopyField(data.szInfoTitle, last_balloon_.title);
  CopyField(data.szInfo, last_balloon_.text);
  data.dwInfoFlags = (warning ? NIIF_WARNING : NIIF_INFO) | NIIF_NOSOUND;
  if (!added_ || !Shell_NotifyIconW(NIM_MODIFY, &data)) {
    log::Error("Fail show notification");
    return;
  }
  last_balloon_.shown = true;
}

std::vector<Tray::ItemState> Tray::Items() const {
  std::vector<ItemState> out;
  for (size_t i = 0; i < std::size(kItems); ++i) {
    const int id = kItems[i].first;
    ItemState item;
    item.id = id;
    if (id != 0) {
      wchar_t text[256] = {};
      GetMenuStringW(menu_, static_cast<UINT>(id), text, 256, MF_BYCOMMAND);
      item.text = text;
      item.tooltip = tooltips_[i];
      item.enabled = (GetMenuState(menu_, static_cast<UINT>(id), MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED)) == 0;
    }
    out.push_back(std::move(item));
  }
  return out;
}

void Tray::ShowMenu() {
  POINT at{};
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only if its window is in
  // front; the empty message after it lets a second click open it again.
  SetForegroundWindow(hwnd());
  const int chosen = static_cast<int>(
      TrackPopupMenu(menu_, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd(), nullptr));
  PostMessageW(hwnd(), WM_NULL, 0, 0);
  if (chosen != 0) Choose(chosen);
}

bool Tray::OnMessage(UINT message, WPARAM, LPARAM lp, LRESULT& result) {
  if (message == kTrayCallbackMessage) {
    switch (LOWORD(lp)) {
      case WM_RBUTTONUP:
      case WM_CONTEXTMENU:
        ShowMenu();
        break;
      case WM_LBUTTONUP:
        // A left click opens the games page, as the first item does.
        Choose(kGamesItem);
        break;
    }
    result = 0;
    return true;
  }
  if (taskbar_created_ != 0 && message == taskbar_created_) {
    // The shell started again (Explorer restarted): the icon is gone there.
    AddIcon();
    result = 0;
    return true;
  }
  return false;
}

}  // namespace nubrix::gui::win
