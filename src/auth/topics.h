// The topics of the authenticator (bus client `authenticator`), account
// linking included.
#pragma once

#include <cstdint>
#include <vector>

#include "auth/records.h"
#include "event/topic.h"

namespace nubrix::topics::authenticator {

using event::NoData;

// Subscribed.
inline constexpr event::Topic<NoData> kStart{"authenticator/start"};
// The connector's attempt number (forwarded from connector/request-ws-url);
// also re-posted to itself while waiting.
inline constexpr event::Topic<int64_t> kRequestWsUrl{"authenticator/request-ws-url"};
inline constexpr event::Topic<auth::CheckLinkAccountRequest> kRequestCheckLinkAccount{
    "authenticator/request-check-link-account"};
inline constexpr event::Topic<auth::LinkAccountRequest> kRequestLinkAccount{"authenticator/request-link-account"};
inline constexpr event::Topic<NoData> kRequestLinkedAccounts{"authenticator/request-linked-accounts"};
// The account number to unlink.
inline constexpr event::Topic<uint32_t> kRequestUnlinkAccount{"authenticator/request-unlink-account"};

// Published.
inline constexpr event::Topic<auth::State> kState{"authenticator/state"};
inline constexpr event::Topic<auth::WsUrl> kWsUrl{"authenticator/ws-url"};
inline constexpr event::Topic<NoData> kDisabled{"authenticator/disabled"};
inline constexpr event::Topic<NoData> kRequestQuit{"authenticator/request-quit"};
inline constexpr event::Topic<auth::LinkAccountRequest> kRequestConfirmLinkAccount{
    "authenticator/request-confirm-link-account"};
inline constexpr event::Topic<auth::LinkedAccountNotify> kLinkedAccount{"authenticator/linked-account"};
inline constexpr event::Topic<std::vector<auth::LinkedAccount>> kLinkedAccounts{"authenticator/linked-accounts"};
inline constexpr event::Topic<NoData> kLinkedAccountsFail{"authenticator/linked-accounts-fail"};
// The account number that was (or could not be) unlinked.
inline constexpr event::Topic<uint32_t> kUnlinkedAccount{"authenticator/unlinked-account"};
inline constexpr event::Topic<uint32_t> kUnlinkAccountFail{"authenticator/unlink-account-fail"};

}  // namespace nubrix::topics::authenticator
