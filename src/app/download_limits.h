// The user's download limits, from the settings into the shared client's
// bucket: at start-up and whenever the settings window stores new ones.
#pragma once

#include "net/rate_limit.h"
#include "settings/settings.h"

namespace nubrix::app {

inline void ApplyDownloadLimits(const settings::Settings& s) {
  net::GetDownloadCap().SetLimits(net::MegabytesPerSecond(s.DownloadLimit()),
                                  net::MegabytesPerSecond(s.DownloadLimitPlaying()));
}

}  // namespace nubrix::app
