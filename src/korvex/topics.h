// The topics of the advertising service client (bus client `korvex`). Its
// own records are completed where the client defines them; a topic only
// needs their names.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "auth/records.h"
#include "event/topic.h"
#include "ws/protocol.h"

namespace nubrix::korvex {

struct FilterParams;          // the user's advertising filter
struct WindowBanner;          // for the banners window
struct ToastBanner;           // for toast notifications
struct GameDownloadedBanner;  // for the downloaded-game notification

}  // namespace nubrix::korvex

namespace nubrix::topics::korvex {

using event::NoData;
using nubrix::korvex::FilterParams;

// Subscribed.
inline constexpr event::Topic<std::vector<ws::Banner>> kBanners{"korvex/banners"};  // from handler/banners
inline constexpr event::Topic<NoData> kGetSettings{"korvex/get-settings"};  // from gui-settings/request-korvex-settings
inline constexpr event::Topic<FilterParams> kSetSettings{"korvex/set-settings"};
// A banner's view id.
inline constexpr event::Topic<std::string> kView{"korvex/view"};
inline constexpr event::Topic<auth::Uuid> kUuid{"korvex/uuid"};
// Pid to seconds since the download.
inline constexpr event::Topic<std::map<uint16_t, int64_t>> kGamesDownloaded{"korvex/games-downloaded"};
inline constexpr event::Topic<NoData> kPing{"korvex/ping"};

// Published.
inline constexpr event::Topic<FilterParams> kSettings{"korvex/settings"};
inline constexpr event::Topic<std::vector<nubrix::korvex::WindowBanner>> kShowWindowBanners{
    "korvex/show-window-banners"};
inline constexpr event::Topic<std::vector<nubrix::korvex::ToastBanner>> kShowToastBanners{
    "korvex/show-toast-banners"};
inline constexpr event::Topic<std::vector<nubrix::korvex::GameDownloadedBanner>> kShowGameDownloadedBanners{
    "korvex/show-game-downloaded-banners"};

}  // namespace nubrix::topics::korvex
