// The banners window's pictures, each loaded once on a task of the window,
// whatever toolkit draws them. A picture that fails to load leaves no trace,
// so the next visit to its page tries again; a page visited while its
// picture is still loading starts no second load.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/stop.h"

namespace nubrix::gui {

// Picture: a cheap copyable handle (QImage, a shared bitmap).
template <typename Picture>
class BannerPictures {
 public:
  // Fetches and decodes; nullopt when the picture cannot be had.
  using Fetch = std::function<std::optional<Picture>(const std::string& url, std::stop_token)>;
  // Runs on the loader's task once a picture has arrived.
  using Arrived = std::function<void(Picture)>;

  BannerPictures(std::stop_token window, Fetch fetch) : stop_(std::move(window)), fetch_(std::move(fetch)) {}
  ~BannerPictures() { Stop(); }
  BannerPictures(const BannerPictures&) = delete;
  BannerPictures& operator=(const BannerPictures&) = delete;

  // The picture of page `i` when it is at hand; otherwise nullopt, and a
  // loader starts unless one is already on its way.
  std::optional<Picture> Get(size_t i, const std::string& url, Arrived arrived) {
    {
      std::lock_guard lk(mu_);
      auto it = cache_.find(i);
      if (it != cache_.end()) return it->second;  // nullopt while loading
      cache_[i] = std::nullopt;
    }
    loaders_.emplace_back([this, i, url, arrived = std::move(arrived)] {
      std::optional<Picture> picture = fetch_(url, stop_.get_token());
      {
        std::lock_guard lk(mu_);
        if (picture) {
          cache_[i] = *picture;
        } else {
          cache_.erase(i);
        }
      }
      if (picture) arrived(std::move(*picture));
    });
    return std::nullopt;
  }

  // Ends the loads under way and waits for their tasks: afterwards no
  // Arrived runs. Get is called from one thread only, so is this.
  void Stop() {
    stop_.request_stop();
    loaders_.clear();  // joins
  }

 private:
  LinkedStopSource stop_;
  Fetch fetch_;
  std::mutex mu_;  // guards cache_
  std::map<size_t, std::optional<Picture>> cache_;  // nullopt: still loading
  std::vector<std::jthread> loaders_;               // the caller's thread only
};

}  // namespace nubrix::gui
