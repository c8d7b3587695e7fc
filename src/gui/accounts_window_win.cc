// Windows: the accounts window's layout; its behaviour is
// AccountsPresenter's.
#include "gui/base/accounts_presenter.h"
#include "gui/win_window.h"
#include "gui/base/dialogs.h"
#include "gui/windows_win.h"
#include "log/log.h"
#include "tools/translations.h"

namespace nubrix::gui {
namespace {

class AccountsWindow : public win::ViewWindow {
  using P = AccountsPresenter;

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
    w->presenter_.Start(std::move(ctx));
    w->Listen(&w->presenter_);
    return std::unique_ptr<win::Window>(std::move(w));
  }

 private:
  explicit AccountsWindow(event::Client client) : presenter_(std::move(client), *this) {}

  void Layout() {
    const int inner = kWidth - 2 * kMargin;
    Bind(P::kExplain, L"STATIC", SS_LEFT | SS_NOPREFIX, 0, kMargin, kMargin, inner, 48);
    AddControl(L"STATIC", SS_ETCHEDHORZ, 0, kMargin, 68, inner, 2);
    Bind(P::kList, L"LISTBOX", LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP,
         win::kAccountsList, kMargin, 78, inner - 16, 204);
    Bind(P::kEmpty, L"STATIC", SS_LEFT | SS_NOPREFIX, win::kAccountsEmpty, kMargin, 288, inner, 20);
    AddControl(L"STATIC", SS_ETCHEDHORZ, 0, kMargin, 316, inner, 2);
    error_ = Bind(P::kError, L"STATIC", SS_LEFT | SS_NOPREFIX, win::kAccountsError, kMargin, 324, inner, 20);
    const int buttons_y = kHeight - kMargin - kButtonH;
    Bind(P::kUnlink, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, win::kUnlinkButton, kMargin, buttons_y, kButtonW,
         kButtonH);
    Bind(P::kRefresh, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, win::kRefreshButton, kMargin + kButtonW + 8, buttons_y,
         kButtonW, kButtonH);
    Bind(P::kClose, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, win::kAccountsCloseButton, kWidth - kMargin - kButtonW,
         buttons_y, kButtonW, kButtonH);
  }

  bool OnMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override {
    if (message != WM_CTLCOLORSTATIC || reinterpret_cast<HWND>(lp) != error_) return false;
    HDC dc = reinterpret_cast<HDC>(wp);
    SetTextColor(dc, kErrorColor);
    SetBkMode(dc, TRANSPARENT);
    result = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    return true;
  }

  HWND error_ = nullptr;
  AccountsPresenter presenter_;
};

}  // namespace

Error OpenAccounts(event::Client client, std::stop_token st) {
  Error err = win::RunWindow([&] { return AccountsWindow::New(client, st); }, st);
  if (err) log::Critical("Fail create accounts UI: %v", err);
  return err;
}

}  // namespace nubrix::gui
