// The banners window's layout and drawing; its behaviour is
// BannersPresenter's.
#include <optional>
#include <string>
#include <vector>

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/base/banners_presenter.h"
#include "gui/gui_thread.h"
#include "gui/main_icon.h"
#include "gui/picture_fetch.h"
#include "gui/widget_window.h"
#include "gui/base/dialogs.h"
#include "log/log.h"
#include "platform/shell.h"

namespace nubrix::gui {
namespace {

constexpr int kWidth = 712;
constexpr int kHeight = 400;

// The picture; a click on it acts like the open button.
class PictureView : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> onClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && onClick) onClick();
  }
};

class BannersWindow : public WidgetWindow {
  using P = BannersPresenter<QImage>;

 public:
  BannersWindow(std::vector<korvex::WindowBanner> banners, event::Client client, std::stop_token ctx, QImage placeholder)
      : WidgetWindow("banners-window"),
        presenter_(std::move(banners), std::move(client), *this, std::move(placeholder),
                   {.fetch = [](const std::string& url, std::stop_token st) -> std::optional<QImage> {
                      auto [img, err] = FetchPicture(url, st);
                      if (err) return std::nullopt;
                      return img;
                    },
                    .show = [this](const QImage& img) { Show(img); },
                    .leave_top =
                        [this] {
                          setWindowFlag(Qt::WindowStaysOnTopHint, false);
                          show();
                        },
                    .open_link = [](const std::string& link) { platform::OpenUrl(link); }},
                   ctx) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 6);
    picture_ = Bind(P::kPicture, new PictureView(this), "picture");
    picture_->setMinimumSize(kWidth, kHeight - 48);
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setCursor(Qt::PointingHandCursor);
    picture_->onClick = [this] { presenter_.OnClick(P::kPicture); };
    root->addWidget(picture_, 1);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(6, 0, 6, 0);
    row->addStretch(1);
    row->addWidget(Bind(P::kBack, new QPushButton(this), "back"));
    row->addWidget(Bind(P::kNext, new QPushButton(this), "next"));
    row->addWidget(Bind(P::kOpen, new QPushButton(this), "open"));
    root->addLayout(row);
    PlaceSmallWindow(this, kWidth, kHeight);
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    presenter_.Start(std::move(ctx));
    Listen(&presenter_);
  }

 private:
  void Show(const QImage& img) {
    picture_->setPixmap(QPixmap::fromImage(img.scaled(kWidth, picture_->minimumHeight(), Qt::KeepAspectRatio,
                                                      Qt::SmoothTransformation)));
  }

  PictureView* picture_ = nullptr;
  P presenter_;  // last: its tasks use the picture
};

}  // namespace

Error OpenWindowBanners(std::vector<korvex::WindowBanner> banners, event::Client client, std::stop_token st) {
  Error err = RunWindow(
      [&]() -> Result<QWidget*> {
        QImage placeholder = BannerPlaceholder();
        if (placeholder.isNull()) {
          Error e("placeholder picture cannot be decoded");
          log::Error("Fail decode banner placeholder, %v", e);
          return e;
        }
        return new BannersWindow(std::move(banners), client, st, std::move(placeholder));
      },
      st);
  if (err) log::Critical("GUI: Fail create banners window: %v", err);
  return err;
}

}  // namespace nubrix::gui
