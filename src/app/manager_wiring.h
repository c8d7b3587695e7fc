// The manager's bus queues and the forwardings between other components'
// topics. Everything here is posted before any component starts, so no
// component ever publishes into an unwired bus.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/ap_protocol_topics.h"
#include "auth/topics.h"
#include "distribution/topics.h"
#include "event/bus.h"
#include "game/launcher/launcher_topics.h"
#include "game/discovery/topics.h"
#include "gui/base/topics.h"
#include "korvex/topics.h"
#include "metrics/topics.h"
#include "ws/connector_topics.h"
#include "ws/handler_topics.h"

namespace nubrix::app {

// Room of the queues of the service's commands and of work results. The
// loop never waits on I/O, so these only fill when the service sends faster
// than the loop publishes; what does not fit is counted and logged.
inline constexpr size_t kManagerWorkQueueCapacity = 256;
// Room of the queues of the user's and other instances' requests, which
// come at the pace of clicks.
inline constexpr size_t kManagerRequestQueueCapacity = 4;

// One field per queue the manager loop waits on.
struct ManagerQueues {
  template <class T>
  using Q = event::Inbox<T>;
  using Signal = Q<event::NoData>;

  Q<auth::State> authState;
  Q<auth::WsUrl> authWsUrl;
  Signal requestQuit;  // authenticator, tray and ap-protocol
  Q<auth::LinkAccountRequest> authRequestConfirmLinkAccount;
  Q<auth::LinkedAccountNotify> authLinkedAccount;
  Q<bool> connState;
  Q<std::string> connReceived;
  Q<int64_t> connRequestWsUrl;
  Q<std::string> handlerRequestSend;
  Q<uint16_t> handlerRequestInfo;
  Q<game::DownloadRequest> handlerRequestDownload;
  Q<uint16_t> handlerRequestPause;
  Q<ws::LaunchInfoRequest> handlerRequestLaunchInfo;
  Q<game::ExecRequest> handlerRequestExec;
  Q<uint16_t> handlerRequestCheck, handlerRequestCancelCheck, handlerRequestUpdate, handlerRequestCancelUpdate,
      handlerRequestStop, handlerRequestRemove, handlerRequestOpenLocation;
  Signal handlerRequestSelfUpdate;
  Q<distribution::Notification> distributionStatus;
  Q<distribution::Subject> distributionDone;
  Q<distribution::Fail> distributionFail;
  Q<int> guiRequest;
  Signal requestPlay;  // tray and ap-protocol
  Q<game::Info> gameFound;
  Signal gameSearchEnd;
  Q<uint16_t> launcherDone;
  Q<game::LaunchFail> launcherFail;
  Q<uint16_t> requestLaunchGame;
  Q<platform::RequestLinkAccount> requestLinkAccount;
  Q<uint16_t> requestDownloadGame;
  Q<std::string> metricsReceived;
  Q<std::vector<korvex::WindowBanner>> showWindowBanners;
  Q<std::vector<korvex::ToastBanner>> showToastBanners;
  Q<std::vector<korvex::GameDownloadedBanner>> showGameDownloadedBanners;
};

// Makes the manager's subscriptions (through `manager`, a client named
// "manager") and the forwardings between the other components, each
// forwarding beside the subscriptions of the same component. `quit` and
// `play` are the shared queues for quit and "show the play site" requests;
// each topic that feeds them is subscribed on them.
ManagerQueues WireManager(event::Bus& bus, const event::Client& manager, event::Inbox<event::NoData> quit,
                          event::Inbox<event::NoData> play);

}  // namespace nubrix::app
