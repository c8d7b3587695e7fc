// The banners window's behaviour: pages through the window banners'
// pictures and opens a banner's link. Pictures load on tasks of the window;
// each banner's view is reported once its picture has arrived. Picture is
// the toolkit's cheap copyable picture handle; the toolkit's window lays
// out the controls below, draws what `show` hands it and reports clicks here.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "event/bus.h"
#include "gui/base/banner_pictures.h"
#include "gui/base/bus_pump.h"
#include "gui/base/models.h"
#include "gui/base/topics.h"
#include "gui/base/window_view.h"
#include "korvex/records.h"
#include "korvex/topics.h"

namespace nubrix::gui {

template <class Picture>
class BannersPresenter : public WindowPresenter {
 public:
  enum Control : int { kWindow = WindowView::kWindow, kPicture, kBack, kNext, kOpen };

  // What only the toolkit can do; each on the window's thread.
  struct Toolkit {
    typename BannerPictures<Picture>::Fetch fetch;  // on a loader's task
    std::function<void(const Picture&)> show;
    // The browser comes to the front; the window stays where it is.
    std::function<void()> leave_top;
    std::function<void(const std::string& link)> open_link;
  };

  BannersPresenter(std::vector<korvex::WindowBanner> banners, event::Client client, WindowView& view,
                   Picture placeholder, Toolkit toolkit, std::stop_token ctx)
      : banners_(std::move(banners)), client_(std::move(client)), view_(view), pager_(banners_.size()),
        placeholder_(std::move(placeholder)), toolkit_(std::move(toolkit)), pictures_(ctx, toolkit_.fetch) {}

  ~BannersPresenter() override {
    pump_.Stop();
    pictures_.Stop();
    client_.UnSubscribeAll();
  }
  BannersPresenter(const BannersPresenter&) = delete;
  BannersPresenter& operator=(const BannersPresenter&) = delete;

  // Once the controls exist: labels them, sets the paging, subscribes and
  // loads the first banner.
  void Start(std::stop_token ctx) {
    Relabel();
    view_.SetVisible(kBack, pager_.pagingVisible());
    view_.SetVisible(kNext, pager_.pagingVisible());
    UpdatePaging();
    event::Inbox<event::NoData> translate(1);
    event::Inbox<event::ClientId> close(1);
    client_.Subscribe(topics::gui::kTranslate, translate);
    client_.Subscribe(topics::gui_banners::kClose, close);
    pump_.Add<event::NoData>(translate, [this](event::NoData) { view_.Post([this] { Relabel(); }); });
    pump_.Add<event::ClientId>(close, [this](event::ClientId id) {
      if (id != client_.id()) view_.Post([this] { view_.Close(); });
    });
    pump_.Start(std::move(ctx));
    if (!banners_.empty()) Load(0);
  }

  void OnClick(int control) override {
    switch (control) {
      case kBack:
        if (pager_.Back()) Load(pager_.current());
        UpdatePaging();
        break;
      case kNext:
        if (pager_.Next()) Load(pager_.current());
        UpdatePaging();
        break;
      case kPicture:
      case kOpen:
        Open();
        break;
    }
  }

  size_t current() const { return pager_.current(); }

 private:
  void Relabel() {
    static constexpr ControlPhrase kPhrases[] = {
        {kWindow, "banners_title"}, {kBack, "prev_button"}, {kNext, "next_button"}, {kOpen, "open_button"}};
    gui::Relabel(view_, kPhrases);
  }

  void UpdatePaging() {
    view_.SetEnabled(kBack, pager_.backEnabled());
    view_.SetEnabled(kNext, pager_.nextEnabled());
  }

  // The picture when it is at hand, the placeholder until it arrives.
  void Load(size_t i) {
    std::optional<Picture> cached =
        pictures_.Get(i, banners_[i].ImageUrl, [this, i, view_id = banners_[i].ViewId](Picture picture) {
          view_.Post([this, i, picture] {
            if (pager_.current() == i) toolkit_.show(picture);
          });
          client_.Publish(topics::korvex::kView, view_id);
        });
    toolkit_.show(cached ? *cached : placeholder_);
  }

  void Open() {
    const std::string link = banners_.empty() ? std::string() : banners_[pager_.current()].HrefUrl;
    if (pager_.openCloses()) {
      view_.Close();
    } else {
      toolkit_.leave_top();
    }
    if (!link.empty()) toolkit_.open_link(link);
  }

  std::vector<korvex::WindowBanner> banners_;
  event::Client client_;
  WindowView& view_;
  BannerPager pager_;  // the window's thread only
  Picture placeholder_;
  Toolkit toolkit_;
  BusPump pump_;
  BannerPictures<Picture> pictures_;  // last: its tasks use the members above
};

}  // namespace nubrix::gui
