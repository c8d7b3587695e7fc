// Windows: the accounts window: the service accounts allowed to run games
// on this computer, with revoking and refreshing.
#include "gui/bus_pump.h"
#include "gui/base/models.h"
#include "gui/base/topics.h"
#include "gui/win_window.h"
#include "gui/base/dialogs.h"
#include "gui/windows_win.h"
#include "log/log.h"
#include "tools/translations.h"

namespace nubrix::gui {
namespace {

class AccountsWindow : public win::Window {
  // The window's layout, in pixels.
  static constexpr int kWidth = 600;
  static constexpr int kHeight = 400;
  static constexpr int kMargin = 12;
  static constexpr int kButtonW = 120;
  static constexpr int kButtonH = 28;
  static constexpr COLORREF kErrorColor = RGB(0xc6, 0x28, 0x28);

 public:
  static Result<std::unique_ptr<win::Window>> New(event::Client client, std::stop_token ctx) {
    std::unique_ptr<AccountsWindow> w(new AccountsWindow(std::move(client)));
    if (Error err = w->Create(win::kAccountsClass, tools::Translate("accounts_title"), kWidth, kHeight, 0)) {
      return err;
    }
    w->Layout();
    w->Start(std::move(ctx));
    return std::unique_ptr<win::Window>(std::move(w));
  }

  ~AccountsWindow() override {
    pump_.Stop();
    client_.UnSubscribeAll();
  }

 private:
  explicit AccountsWindow(event::Client client) : client_(std::move(client)) {}

  void Layout() {
    const int inner = kWidth - 2 * kMargin;
    explain_ = AddControl(L"STATIC", SS_LEFT | SS_NOPREFIX, 0, kMargin, kMargin, inner, 48);
    AddControl(L"STATIC", SS_ETCHEDHORZ, 0, kMargin, 68, inner, 2);
    list_ = AddControl(L"LISTBOX", LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP,
                       win::kAccountsList, kMargin, 78, inner - 16, 204);
    // An empty list says so: a blank box reads as a window still loading.
    empty_ = AddControl(L"STATIC", SS_LEFT | SS_NOPREFIX, win::kAccountsEmpty, kMargin, 288, inner, 20);
    ShowWindow(empty_, SW_HIDE);
    AddControl(L"STATIC", SS_ETCHEDHORZ, 0, kMargin, 316, inner, 2);
    error_ = AddControl(L"STATIC", SS_LEFT | SS_NOPREFIX, win::kAccountsError, kMargin, 324, inner, 20);
    ShowWindow(error_, SW_HIDE);
    const int buttons_y = kHeight - kMargin - kButtonH;
    unlink_ = AddControl(L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, win::kUnlinkButton, kMargin, buttons_y, kButtonW,
                         kButtonH);
    refresh_ = AddControl(L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, win::kRefreshButton, kMargin + kButtonW + 8,
                          buttons_y, kButtonW, kButtonH);
    close_ = AddControl(L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, win::kAccountsCloseButton,
                        kWidth - kMargin - kButtonW, buttons_y, kButtonW, kButtonH);
    SetEnabled(false);
    Relabel();
  }

  void Start(std::stop_token ctx) {
    namespace accounts = topics::gui_accounts;
    event::Inbox<event::NoData> translate(1);
    event::Inbox<std::vector<auth::LinkedAccount>> linked(1);
    event::Inbox<event::NoData> fails(1);
    event::Inbox<uint32_t> unlinked(1);
    event::Inbox<uint32_t> unlink_fail(1);
    client_.Subscribe(topics::gui::kTranslate, translate);
    client_.Subscribe(accounts::kLinkedAccounts, linked);
    client_.Subscribe(accounts::kLinkedAccountsFail, fails);
    client_.Subscribe(accounts::kUnlinkedAccount, unlinked);
    client_.Subscribe(accounts::kUnlinkAccountFail, unlink_fail);
    pump_.Add<event::NoData>(translate, [this](event::NoData) { Post([this] { Relabel(); }); });
    pump_.Add<std::vector<auth::LinkedAccount>>(linked, [this](std::vector<auth::LinkedAccount> list) {
      Post([this, list = std::move(list)]() mutable {
        model_.SetAccounts(std::move(list));
        SendMessageW(list_, LB_RESETCONTENT, 0, 0);
        for (int i = 0; i < model_.ItemCount(); ++i) {
          SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(win::WideText(model_.Value(i)).c_str()));
        }
        SetEnabled(true);
        ShowError("");
        ShowEmpty();
      });
    });
    pump_.Add<event::NoData>(fails, [this](event::NoData) { Post([this] { Failed("accounts_load_failed"); }); });
    pump_.Add<uint32_t>(unlinked, [this](uint32_t uid) {
      Post([this, uid] {
        auto [row, err] = model_.RemoveByUid(uid);
        // An account already gone from the list needs nothing.
        if (!err) SendMessageW(list_, LB_DELETESTRING, static_cast<WPARAM>(row), 0);
        SetEnabled(true);
        ShowError("");
        ShowEmpty();
      });
    });
    pump_.Add<uint32_t>(unlink_fail, [this](uint32_t) { Post([this] { Failed("account_unlink_failed"); }); });
    pump_.Start(std::move(ctx));
    client_.Publish(accounts::kRequestLinkedAccounts);
  }

  void Relabel() {
    SetText(hwnd(), tools::Translate("accounts_title"));
    SetText(explain_, tools::Translate("accounts_explain"));
    SetText(unlink_, tools::Translate("accounts_unlink"));
    SetText(refresh_, tools::Translate("accounts_refresh"));
    SetText(close_, tools::Translate("close"));
    SetText(empty_, tools::Translate("accounts_empty"));
  }

  void ShowEmpty() { ShowWindow(empty_, model_.ItemCount() == 0 ? SW_SHOW : SW_HIDE); }

  void SetEnabled(bool on) {
    for (HWND h : {list_, unlink_, refresh_}) EnableWindow(h, on ? TRUE : FALSE);
  }

  void ShowError(const std::string& text) {
    SetText(error_, text);
    ShowWindow(error_, text.empty() ? SW_HIDE : SW_SHOW);
  }

  void Failed(const char* key) {
    ShowError(tools::Translate(key));
    SetEnabled(true);
  }

  void OnCommand(int id, int) override {
    switch (id) {
      case win::kRefreshButton:
        SetEnabled(false);
        client_.Publish(topics::gui_accounts::kRequestLinkedAccounts);
        break;
      case win::kUnlinkButton:
        Unlink();
        break;
      case win::kAccountsCloseButton:
        Close();
        break;
    }
  }

  void Unlink() {
    const int row = static_cast<int>(SendMessageW(list_, LB_GETCURSEL, 0, 0));
    auto [account, err] = model_.GetAccountByIndex(row);
    if (err) return;  // nothing selected
    SetEnabled(false);
    client_.Publish(topics::gui_accounts::kRequestUnlinkAccount, account.Uid);
  }

  bool OnMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override {
    if (message != WM_CTLCOLORSTATIC || reinterpret_cast<HWND>(lp) != error_) return false;
    HDC dc = reinterpret_cast<HDC>(wp);
    SetTextColor(dc, kErrorColor);
    SetBkMode(dc, TRANSPARENT);
    result = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    return true;
  }

  event::Client client_;
  AccountsModel model_;
  HWND explain_ = nullptr;
  HWND list_ = nullptr;
  HWND error_ = nullptr;
  HWND empty_ = nullptr;
  HWND unlink_ = nullptr;
  HWND refresh_ = nullptr;
  HWND close_ = nullptr;
  BusPump pump_;
};

}  // namespace

Error OpenAccounts(event::Client client, std::stop_token st) {
  Error err = win::RunWindow([&] { return AccountsWindow::New(client, st); }, st);
  if (err) log::Critical("Fail create accounts UI: %v", err);
  return err;
}

}  // namespace nubrix::gui
