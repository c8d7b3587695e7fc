// Windows: the banners window: pages through the window banners' pictures
// and opens a banner's link. Pictures load on tasks of the window; each
// banner's view is reported once its picture has arrived.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/banner_pictures.h"
#include "gui/bus_pump.h"
#include "gui/embedded_art.h"
#include "gui/base/models.h"
#include "gui/picture_bytes.h"
#include "gui/base/topics.h"
#include "gui/win_picture.h"
#include "gui/win_window.h"
#include "gui/base/dialogs.h"
#include "gui/windows_win.h"
#include "korvex/topics.h"
#include "log/log.h"
#include "platform/shell.h"
#include "tools/translations.h"

namespace nubrix::gui {
namespace {

using win::Bitmap;

class BannersWindow : public win::Window {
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
    w->Start(std::move(ctx));
    return std::unique_ptr<win::Window>(std::move(w));
  }

  ~BannersWindow() override {
    pump_.Stop();
    pictures_.Stop();
    client_.UnSubscribeAll();
  }

 private:
  BannersWindow(std::vector<korvex::WindowBanner> banners, event::Client client, std::stop_token ctx,
                std::shared_ptr<Bitmap> placeholder)
      : banners_(std::move(banners)), client_(std::move(client)), pager_(banners_.size()),
        placeholder_(std::move(placeholder)), shown_(placeholder_), pictures_(std::move(ctx), FetchBitmap) {}

  void Layout() {
    const int y = kPictureHeight + (kButtonRow - kButtonH) / 2;
    back_ = AddControl(L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, win::kBackButton, kWidth - 6 - 3 * kButtonW - 12, y,
                       kButtonW, kButtonH);
    next_ = AddControl(L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, win::kNextButton, kWidth - 6 - 2 * kButtonW - 6, y,
                       kButtonW, kButtonH);
    open_ = AddControl(L"BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, win::kOpenButton, kWidth - 6 - kButtonW, y,
                       kButtonW, kButtonH);
    ShowWindow(back_, pager_.pagingVisible() ? SW_SHOW : SW_HIDE);
    ShowWindow(next_, pager_.pagingVisible() ? SW_SHOW : SW_HIDE);
    UpdatePaging();
    Relabel();
  }

  void Start(std::stop_token ctx) {
    event::Inbox<event::NoData> translate(1);
    event::Inbox<event::ClientId> close_in(1);
    client_.Subscribe(topics::gui::kTranslate, translate);
    client_.Subscribe(topics::gui_banners::kClose, close_in);
    pump_.Add<event::NoData>(translate, [this](event::NoData) { Post([this] { Relabel(); }); });
    pump_.Add<event::ClientId>(close_in, [this](event::ClientId id) {
      if (id != client_.id()) Close();
    });
    pump_.Start(std::move(ctx));
    if (!banners_.empty()) Load(0);
  }

  void Relabel() {
    SetText(hwnd(), tools::Translate("banners_title"));
    SetText(back_, tools::Translate("prev_button"));
    SetText(next_, tools::Translate("next_button"));
    SetText(open_, tools::Translate("open_button"));
  }

  void UpdatePaging() {
    EnableWindow(back_, pager_.backEnabled() ? TRUE : FALSE);
    EnableWindow(next_, pager_.nextEnabled() ? TRUE : FALSE);
  }

  // On the window's thread.
  void Show(std::shared_ptr<Bitmap> picture) {
    shown_ = std::move(picture);
    RECT area{0, 0, Scale(kWidth), Scale(kPictureHeight)};
    InvalidateRect(hwnd(), &area, TRUE);
  }

  // The picture when it is at hand, the placeholder until it arrives.
  void Load(size_t i) {
    std::optional<std::shared_ptr<Bitmap>> cached = pictures_.Get(
        i, banners_[i].ImageUrl, [this, i, view_id = banners_[i].ViewId](std::shared_ptr<Bitmap> picture) {
          Post([this, i, picture] {
            if (pager_.current() == i) Show(picture);
          });
          client_.Publish(topics::korvex::kView, view_id);
        });
    Show(cached ? *cached : placeholder_);
  }

  static std::optional<std::shared_ptr<Bitmap>> FetchBitmap(const std::string& url, std::stop_token st) {
    auto [bytes, err] = FetchPictureBytes(url, st);
    if (err) return std::nullopt;
    auto [bitmap, derr] = win::PictureBitmap(bytes, kWidth, kPictureHeight, "banner image");
    if (derr) return std::nullopt;
    return bitmap;
  }

  void Open() {
    const std::string link = banners_.empty() ? std::string() : banners_[pager_.current()].HrefUrl;
    if (pager_.openCloses()) {
      Close();
    } else {
      // The browser comes to the front; the window stays where it is.
      SetWindowPos(hwnd(), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    if (!link.empty()) platform::OpenUrl(link);
  }

  void OnCommand(int id, int) override {
    switch (id) {
      case win::kBackButton:
        if (pager_.Back()) Load(pager_.current());
        UpdatePaging();
        break;
      case win::kNextButton:
        if (pager_.Next()) Load(pager_.current());
        UpdatePaging();
        break;
      case win::kOpenButton:
        Open();
        break;
    }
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
        Open();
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

  std::vector<korvex::WindowBanner> banners_;
  event::Client client_;
  BannerPager pager_;  // the window's thread only
  std::shared_ptr<Bitmap> placeholder_;
  std::shared_ptr<Bitmap> shown_;  // the window's thread only
  HWND back_ = nullptr;
  HWND next_ = nullptr;
  HWND open_ = nullptr;
  BusPump pump_;
  BannerPictures<std::shared_ptr<Bitmap>> pictures_;  // last: its tasks use the members above
};

}  // namespace

Error OpenWindowBanners(std::vector<korvex::WindowBanner> banners, event::Client client, std::stop_token st) {
  Error err = win::RunWindow([&] { return BannersWindow::New(std::move(banners), client, st); }, st);
  if (err) log::Critical("GUI: Fail create banners window: %v", err);
  return err;
}

}  // namespace nubrix::gui
