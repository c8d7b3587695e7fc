// The manager's bus queues and the forwardings between other components'
// topics. Everything here is posted before any component starts, so no
// component ever publishes into an unwired bus.
#pragma once

#include <string_view>
#include <utility>

#include "event/bus.h"

namespace nubrix::app {

// One field per queue the manager loop waits on; each has room for one event.
struct ManagerQueues {
  using Q = ChanPtr<event::Event>;
  Q authState, authWsUrl, requestQuit;
  Q authRequestConfirmLinkAccount, authLinkedAccount;
  Q connState, connReceived, connRequestWsUrl;
  Q handlerRequestSend, handlerRequestInfo, handlerRequestDownload, handlerRequestPause,
      handlerRequestLaunchInfo, handlerRequestExec, handlerRequestCheck, handlerRequestCancelCheck,
      handlerRequestUpdate, handlerRequestCancelUpdate, handlerRequestStop, handlerRequestRemove,
      handlerRequestOpenLocation, handlerRequestSelfUpdate;
  Q distributionStatus, distributionDone, distributionFail;
  Q guiRequest, requestPlay;
  Q gameFound, gameSearchEnd, launcherDone, launcherFail;
  Q requestLaunchGame, requestLinkAccount, requestDownloadGame;
  Q metricsReceived, showWindowBanners, showToastBanners, showGameDownloadedBanners;
};

// The forwardings between topics, in the order they are connected.
inline constexpr std::pair<std::string_view, std::string_view> kForwardings[] = {
    {"authenticator/ws-url", "connector/ws-url"},
    {"gui-accounts/request-linked-accounts", "authenticator/request-linked-accounts"},
    {"authenticator/linked-accounts", "gui-accounts/linked-accounts"},
    {"authenticator/linked-accounts-fail", "gui-accounts/linked-accounts-fail"},
    {"gui-accounts/request-unlink-account", "authenticator/request-unlink-account"},
    {"authenticator/unlinked-account", "gui-accounts/unlinked-account"},
    {"authenticator/unlink-account-fail", "gui-accounts/unlink-account-fail"},
    {"connector/request-ws-url", "authenticator/request-ws-url"},
    {"connector/received", "handler/handle"},
    {"handler/request-send", "connector/send"},
    {"handler/banners", "korvex/banners"},
    {"gui-settings/request-korvex-settings", "korvex/get-settings"},
    {"korvex/settings", "gui-settings/korvex-settings"},
};

// Makes the manager's subscriptions (through `manager`, a client named
// "manager") and the forwardings, interleaved in the fixed start-up order.
// `quit` and `play` are the shared queues for quit and "show the play site"
// requests; each topic that feeds them is subscribed on them.
ManagerQueues WireManager(event::Bus& bus, const event::Client& manager, ChanPtr<event::Event> quit,
                          ChanPtr<event::Event> play);

}  // namespace nubrix::app
