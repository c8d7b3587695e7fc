// The banners window: pages through the window banners' pictures and opens
// a banner's link. Pictures load on tasks of the window; each banner's view
// is reported once its picture has arrived.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/banner_pictures.h"
#include "gui/bus_pump.h"
#include "gui/gui_thread.h"
#include "gui/main_icon.h"
#include "gui/base/models.h"
#include "gui/picture_fetch.h"
#include "gui/base/topics.h"
#include "gui/widgets.h"
#include "gui/base/dialogs.h"
#include "korvex/topics.h"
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

class BannersWindow : public QWidget {
 public:
  BannersWindow(std::vector<korvex::WindowBanner> banners, event::Client client, std::stop_token ctx, QImage placeholder)
      : banners_(std::move(banners)), client_(std::move(client)), pager_(banners_.size()),
        placeholder_(std::move(placeholder)), pictures_(ctx, [](const std::string& url, std::stop_token st) {
          auto [img, err] = FetchPicture(url, st);
          return err ? std::nullopt : std::optional<QImage>(std::move(img));
        }) {
    setObjectName(QStringLiteral("banners-window"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 6);
    picture_ = new PictureView(this);
    picture_->setObjectName(QStringLiteral("picture"));
    picture_->setMinimumSize(kWidth, kHeight - 48);
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setCursor(Qt::PointingHandCursor);
    picture_->onClick = [this] { Open(); };
    root->addWidget(picture_, 1);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(6, 0, 6, 0);
    row->addStretch(1);
    back_ = new QPushButton(this);
    back_->setObjectName(QStringLiteral("back"));
    next_ = new QPushButton(this);
    next_->setObjectName(QStringLiteral("next"));
    open_ = new QPushButton(this);
    open_->setObjectName(QStringLiteral("open"));
    row->addWidget(back_);
    row->addWidget(next_);
    row->addWidget(open_);
    root->addLayout(row);
    back_->setVisible(pager_.pagingVisible());
    next_->setVisible(pager_.pagingVisible());
    UpdatePaging();
    PlaceSmallWindow(this, kWidth, kHeight);
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    Relabel();

    connect(back_, &QPushButton::clicked, this, [this] {
      if (pager_.Back()) Load(pager_.current());
      UpdatePaging();
    });
    connect(next_, &QPushButton::clicked, this, [this] {
      if (pager_.Next()) Load(pager_.current());
      UpdatePaging();
    });
    connect(open_, &QPushButton::clicked, this, [this] { Open(); });

    event::Inbox<event::NoData> translate(1);
    event::Inbox<event::ClientId> close_in(1);
    client_.Subscribe(topics::gui::kTranslate, translate);
    client_.Subscribe(topics::gui_banners::kClose, close_in);
    pump_.Add<event::NoData>(translate, [this](event::NoData) { Post([this] { Relabel(); }); });
    pump_.Add<event::ClientId>(close_in, [this](event::ClientId id) {
      if (id != client_.id()) Post([this] { close(); });
    });
    pump_.Start(ctx);
    if (!banners_.empty()) Load(0);
  }

  ~BannersWindow() override {
    pump_.Stop();
    pictures_.Stop();
    client_.UnSubscribeAll();
  }

  size_t current() const { return pager_.current(); }

 private:
  void Post(std::function<void()> fn) { QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection); }

  void Relabel() {
    setWindowTitle(Phrase("banners_title"));
    back_->setText(Phrase("prev_button"));
    next_->setText(Phrase("next_button"));
    open_->setText(Phrase("open_button"));
  }

  void UpdatePaging() {
    back_->setEnabled(pager_.backEnabled());
    next_->setEnabled(pager_.nextEnabled());
  }

  void Show(const QImage& img) {
    picture_->setPixmap(QPixmap::fromImage(img.scaled(kWidth, picture_->minimumHeight(), Qt::KeepAspectRatio,
                                                      Qt::SmoothTransformation)));
  }

  // The picture when it is at hand, the placeholder until it arrives.
  void Load(size_t i) {
    std::optional<QImage> cached =
        pictures_.Get(i, banners_[i].ImageUrl, [this, i, view_id = banners_[i].ViewId](QImage img) {
          Post([this, i, img] {
            if (pager_.current() == i) Show(img);
          });
          client_.Publish(topics::korvex::kView, view_id);
        });
    Show(cached ? *cached : placeholder_);
  }

  void Open() {
    const std::string link = banners_.empty() ? std::string() : banners_[pager_.current()].HrefUrl;
    if (pager_.openCloses()) {
      close();
    } else {
      // The browser comes to the front; the window stays where it is.
      setWindowFlag(Qt::WindowStaysOnTopHint, false);
      show();
    }
    if (!link.empty()) platform::OpenUrl(link);
  }

  std::vector<korvex::WindowBanner> banners_;
  event::Client client_;
  BannerPager pager_;  // the interface thread only
  QImage placeholder_;
  PictureView* picture_;
  QPushButton* back_;
  QPushButton* next_;
  QPushButton* open_;
  BusPump pump_;
  BannerPictures<QImage> pictures_;  // last: its tasks use the members above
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
