// Windows: the banners window's layout and drawing; its behaviour is
// BannersPresenter's.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/base/banners_presenter.h"
#include "gui/embedded_art.h"
#include "gui/picture_bytes.h"
#include "gui/win_picture.h"
#include "gui/win_window.h"
#include "gui/base/dialogs.h"
#include "gui/windows_win.h"
#include "log/log.h"
#include "platform/shell.h"
#include "tools/translations.h"

namespace nubrix::gui {
namespace {

using win::Bitmap;
class BannersWindow : public win::ViewWindow {
  using P = BannersPresenter<std::shared_ptr<Bitmap>>;

  // The window's layout, in pixels.
  static constexpr int kWidth = 712;
  static constexpr int kHeight = 400;
  static constexpr int kButtonRow = 40;
  static constexpr int kPictureHeight = kHeight - kButtonRow;
  static constexpr int kButtonW = 96;
  static constexpr int kButtonH = 28;

 public:
  static Result<std::unique_ptr<win::Window>> New(std::vector<korvex::WindowBanner> banners, event::Client client,
                                                  std::stop_token ctx) {
    auto [placeholder, err] = win::PictureBitmap(
        {reinterpret_cast<const char*>(BannerPlaceholderPng().data()), BannerPlaceholderPng().size()}, kWidth,
        kPictureHeight, "banner placeholder");
    if (err) return err;
    std::unique_ptr<BannersWindow> w(new BannersWindow(std::move(banners), std::move(client), ctx, placeholder));
    // No minimise or maximise box and no sizing border.
    if (Error cerr = w->Create(win::kBannersClass, tools::Translate("banners_title"), kWidth, kHeight, 0)) {
      return cerr;
    }
    w->Layout();
    w->presenter_.Start(std::move(ctx));
    w->Listen(&w->presenter_);
    return std::unique_ptr<win::Window>(std::move(w));
  }

 private:
  BannersWindow(std::vector<korvex::WindowBanner> banners, event::Client client, std::stop_token ctx,
                std::shared_ptr<Bitmap> placeholder)
      : shown_(placeholder),
        presenter_(std::move(banners), std::move(client), *this, std::move(placeholder),
                   {.fetch = FetchBitmap,
                    .show = [this](const std::shared_ptr<Bitmap>& picture) { Show(picture); },
                    .leave_top =
                        [this] {
                          SetWindowPos(hwnd(), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
                        },
                    .open_link = [](const std::string& link) { platform::OpenUrl(link); }},
                   ctx) {}

  void Layout() {
    const int y = kPictureHeight + (kButtonRow - kButtonH) / 2;
    Bind(P::kBack, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, win::kBackButton, kWidth - 6 - 3 * kButtonW - 12, y,
         kButtonW, kButtonH);
    Bind(P::kNext, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, win::kNextButton, kWidth - 6 - 2 * kButtonW - 6, y,
         kButtonW, kButtonH);
    Bind(P::kOpen, L"BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, win::kOpenButton, kWidth - 6 - kButtonW, y, kButtonW,
         kButtonH);
  }

  void Show(std::shared_ptr<Bitmap> picture) {
    shown_ = std::move(picture);
    RECT area{0, 0, Scale(kWidth), Scale(kPictureHeight)};
    InvalidateRect(hwnd(), &area, TRUE);
  }

  static std::optional<std::shared_ptr<Bitmap>> FetchBitmap(const std::string& url, std::stop_token st) {
    auto [bytes, err] = FetchPictureBytes(url, st);
    if (err) return std::nullopt;
    auto [bitmap, derr] = win::PictureBitmap(bytes, kWidth, kPictureHeight, "banner image");
    if (derr) return std::nullopt;
    return bitmap;
  }

  bool InPicture(LPARAM lp) const {
    const int x = static_cast<short>(LOWORD(lp));
    const int y = static_cast<short>(HIWORD(lp));
    return x >= 0 && x < Scale(kWidth) && y >= 0 && y < Scale(kPictureHeight);
  }

  void Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd(), &ps);
    if (shown_) {
      HDC memory = CreateCompatibleDC(dc);
      HGDIOBJ old = SelectObject(memory, shown_->handle());
      // Pictures are made for 100 %; above it the system's halftone
      // stretch keeps them smooth.
      SetStretchBltMode(dc, HALFTONE);
      SetBrushOrgEx(dc, 0, 0, nullptr);
      StretchBlt(dc, Scale((kWidth - shown_->width()) / 2), Scale((kPictureHeight - shown_->height()) / 2),
                 Scale(shown_->width()), Scale(shown_->height()), memory, 0, 0, shown_->width(), shown_->height(),
                 SRCCOPY);
      SelectObject(memory, old);
      DeleteDC(memory);
    }
    EndPaint(hwnd(), &ps);
  }

  bool OnMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override {
    switch (message) {
      case WM_PAINT:
        Paint();
        result = 0;
        return true;
      case WM_LBUTTONUP:
        if (!InPicture(lp)) return false;
        presenter_.OnClick(P::kPicture);
        result = 0;
        return true;
      case WM_SETCURSOR: {
        if (LOWORD(lp) != HTCLIENT || reinterpret_cast<HWND>(wp) != hwnd()) return false;
        POINT at;
        GetCursorPos(&at);
        ScreenToClient(hwnd(), &at);
        if (at.y >= Scale(kPictureHeight)) return false;
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        result = TRUE;
        return true;
      }
      default:
        return false;
    }
  }

  std::shared_ptr<Bitmap> shown_;  // the window's thread only
  P presenter_;                    // last: its tasks use the members above
};

}  // namespace

Error OpenWindowBanners(std::vector<korvex::WindowBanner> banners, event::Client client, std::stop_token st) {
  Error err = win::RunWindow([&] { return BannersWindow::New(std::move(banners), client, st); }, st);
  if (err) log::Critical("GUI: Fail create banners window: %v", err);
  return err;
}

}  // namespace nubrix::gui
