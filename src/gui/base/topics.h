// The topics of the user interface: the tray (bus client `tray`), the
// windows (`gui-settings`, `gui-accounts`, `gui-banners`, a new client each
// time one opens) and the one shared topic `gui/translate`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "auth/records.h"
#include "event/bus.h"
#include "event/topic.h"
#include "korvex/topics.h"

namespace nubrix::topics::tray {

using event::NoData;

// Published: 1 settings, 2 accounts, 3 check for update.
inline constexpr event::Topic<int> kRequest{"tray/request"};
inline constexpr event::Topic<NoData> kRequestPlay{"tray/request-play"};
inline constexpr event::Topic<NoData> kRequestQuit{"tray/request-quit"};

// Subscribed: the window that closed, 1 settings, 2 accounts.
inline constexpr event::Topic<int> kDone{"tray/done"};
inline constexpr event::Topic<bool> kConnectionState{"tray/connection-state"};
// A balloon with this text.
inline constexpr event::Topic<std::string> kNotify{"tray/notify"};

}  // namespace nubrix::topics::tray

namespace nubrix::topics::gui {

// The language changed: every window and the tray re-label.
inline constexpr event::Topic<event::NoData> kTranslate{"gui/translate"};

}  // namespace nubrix::topics::gui

namespace nubrix::topics::gui_settings {

// Published right after the window is shown (forwarded to korvex/get-settings).
inline constexpr event::Topic<event::NoData> kRequestKorvexSettings{"gui-settings/request-korvex-settings"};
// Subscribed (forwarded from korvex/settings).
inline constexpr event::Topic<nubrix::korvex::FilterParams> kKorvexSettings{"gui-settings/korvex-settings"};

}  // namespace nubrix::topics::gui_settings

namespace nubrix::topics::gui_accounts {

using event::NoData;

// Published (forwarded to the authenticator's topics of the same words).
inline constexpr event::Topic<NoData> kRequestLinkedAccounts{"gui-accounts/request-linked-accounts"};
inline constexpr event::Topic<uint32_t> kRequestUnlinkAccount{"gui-accounts/request-unlink-account"};

// Subscribed (forwarded from the authenticator's topics of the same words).
inline constexpr event::Topic<std::vector<auth::LinkedAccount>> kLinkedAccounts{"gui-accounts/linked-accounts"};
inline constexpr event::Topic<NoData> kLinkedAccountsFail{"gui-accounts/linked-accounts-fail"};
inline constexpr event::Topic<uint32_t> kUnlinkedAccount{"gui-accounts/unlinked-account"};
inline constexpr event::Topic<uint32_t> kUnlinkAccountFail{"gui-accounts/unlink-account-fail"};

}  // namespace nubrix::topics::gui_accounts

namespace nubrix::topics::gui_banners {

// Subscribed by every banners window: close unless the id is this window's
// own client id.
inline constexpr event::Topic<event::ClientId> kClose{"gui-banners/close"};

}  // namespace nubrix::topics::gui_banners
