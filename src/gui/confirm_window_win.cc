// Windows: the yes/no question's layout; its behaviour is
// ConfirmPresenter's.
#include <algorithm>

#include "gui/base/confirm_presenter.h"
#include "gui/win_window.h"
#include "gui/base/dialogs.h"
#include "gui/windows_win.h"

namespace nubrix::gui {
namespace {

class ConfirmWindow : public win::ViewWindow {
  using P = ConfirmPresenter;

  // The window's layout, in pixels.
  static constexpr int kWidth = 600;
  static constexpr int kHeight = 200;
  static constexpr int kMargin = 12;
  static constexpr int kButtonW = 96;
  static constexpr int kButtonH = 28;

 public:
  static Result<std::unique_ptr<win::Window>> New(const std::string& title, const std::string& text, bool& yes) {
    std::unique_ptr<ConfirmWindow> w(new ConfirmWindow(yes));
    if (Error err = w->Create(win::kConfirmClass, title, kWidth, kHeight, 0)) return err;
    w->Layout(text);
    w->presenter_.Start(title, text);
    w->Listen(&w->presenter_);
    return std::unique_ptr<win::Window>(std::move(w));
  }

 private:
  explicit ConfirmWindow(bool& yes) : presenter_(*this, yes) {}

  void Layout(const std::string& text) {
    const int buttons_y = kHeight - kMargin - kButtonH;
    const int line_y = buttons_y - kMargin;
    // Centred both ways in the space above the separator. Names come from
    // the service: SS_NOPREFIX keeps "&" from becoming a mnemonic.
    const int width = kWidth - 2 * kMargin;
    const int height = std::min(TextHeight(text, width), line_y - 2 * kMargin);
    Bind(P::kText, L"STATIC", SS_CENTER | SS_NOPREFIX, win::kConfirmText, kMargin,
         kMargin + (line_y - 2 * kMargin - height) / 2, width, height);
    AddControl(L"STATIC", SS_ETCHEDHORZ, 0, kMargin, line_y, width, 2);
    Bind(P::kYes, L"BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, win::kYesButton, kWidth - kMargin - 2 * kButtonW - 8,
         buttons_y, kButtonW, kButtonH);
    Bind(P::kNo, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, win::kNoButton, kWidth - kMargin - kButtonW, buttons_y,
         kButtonW, kButtonH);
  }

  ConfirmPresenter presenter_;
};

}  // namespace

Result<bool> Confirm(const std::string& title, const std::string& text, std::stop_token st) {
  bool yes = false;
  Error err = win::RunWindow([&] { return ConfirmWindow::New(title, text, yes); }, st);
  if (err) return err;
  return yes;
}

}  // namespace nubrix::gui
