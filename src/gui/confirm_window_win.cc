// Windows: the yes/no question asked before an account is linked.
#include <memory>

#include "gui/win_window.h"
#include "gui/base/dialogs.h"
#include "gui/windows_win.h"
#include "tools/translations.h"

namespace nubrix::gui {
namespace {

class ConfirmWindow : public win::Window {
  // The window's layout, in pixels.
  static constexpr int kWidth = 600;
  static constexpr int kHeight = 200;
  static constexpr int kMargin = 12;
  static constexpr int kButtonW = 96;
  static constexpr int kButtonH = 28;

 public:
  static Result<std::unique_ptr<win::Window>> New(const std::string& title, const std::string& text,
                                                  std::shared_ptr<bool> result) {
    std::unique_ptr<ConfirmWindow> w(new ConfirmWindow(std::move(result)));
    if (Error err = w->Create(win::kConfirmClass, title, kWidth, kHeight, 0)) return err;
    w->Layout(text);
    return std::unique_ptr<win::Window>(std::move(w));
  }

 private:
  explicit ConfirmWindow(std::shared_ptr<bool> result) : result_(std::move(result)) {}

  void Layout(const std::string& text) {
    const int buttons_y = kHeight - kMargin - kButtonH;
    const int line_y = buttons_y - kMargin;
    // Centred both ways in the space above the separator. Names come from
    // the service: SS_NOPREFIX keeps "&" from becoming a mnemonic.
    const int width = kWidth - 2 * kMargin;
    const int height = std::min(TextHeight(text, width), line_y - 2 * kMargin);
    HWND label = AddControl(L"STATIC", SS_CENTER | SS_NOPREFIX, win::kConfirmText, kMargin,
                            kMargin + (line_y - 2 * kMargin - height) / 2, width, height);
    SetText(label, text);
    AddControl(L"STATIC", SS_ETCHEDHORZ, 0, kMargin, line_y, width, 2);
    HWND yes = AddControl(L"BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, win::kYesButton,
                          kWidth - kMargin - 2 * kButtonW - 8, buttons_y, kButtonW, kButtonH);
    HWND no = AddControl(L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, win::kNoButton, kWidth - kMargin - kButtonW,
                         buttons_y, kButtonW, kButtonH);
    SetText(yes, tools::Translate("yes"));
    SetText(no, tools::Translate("no"));
  }

  void OnCommand(int id, int) override {
    if (id == win::kYesButton) {
      *result_ = true;
      Close();
    } else if (id == win::kNoButton) {
      Close();
    }
  }

  std::shared_ptr<bool> result_;
};

}  // namespace

Result<bool> Confirm(const std::string& title, const std::string& text, std::stop_token st) {
  auto result = std::make_shared<bool>(false);
  Error err = win::RunWindow([&] { return ConfirmWindow::New(title, text, result); }, st);
  if (err) return err;
  return *result;
}

}  // namespace nubrix::gui
