#include "app/manager_wiring.h"

namespace nubrix::app {

ManagerQueues WireManager(event::Bus& bus, const event::Client& manager, ChanPtr<event::Event> quit,
                          ChanPtr<event::Event> play) {
  ManagerQueues q;
  q.requestQuit = quit;
  q.requestPlay = play;
  auto sub = [&](std::string_view topic) { return manager.SubscribeNewChannel(topic); };
  auto forward = [&](size_t from, size_t to) {
    for (size_t i = from; i <= to; ++i) {
      bus.Connect(std::string(kForwardings[i - 1].first), std::string(kForwardings[i - 1].second));
    }
  };

  q.authState = sub("authenticator/state");
  q.authWsUrl = sub("authenticator/ws-url");
  manager.Subscribe("authenticator/request-quit", quit);
  forward(1, 1);

  q.authRequestConfirmLinkAccount = sub("authenticator/request-confirm-link-account");
  q.authLinkedAccount = sub("authenticator/linked-account");
  forward(2, 7);

  q.connState = sub("connector/state");
  q.connReceived = sub("connector/received");
  q.connRequestWsUrl = sub("connector/request-ws-url");
  forward(8, 9);

  q.handlerRequestSend = sub("handler/request-send");
  q.handlerRequestInfo = sub("handler/request-info");
  q.handlerRequestDownload = sub("handler/request-download");
  q.handlerRequestPause = sub("handler/request-pause");
  q.handlerRequestLaunchInfo = sub("handler/request-launch-info");
  q.handlerRequestExec = sub("handler/request-exec");
  q.handlerRequestCheck = sub("handler/request-check");
  q.handlerRequestCancelCheck = sub("handler/request-cancel-check");
  q.handlerRequestUpdate = sub("handler/request-update");
  q.handlerRequestCancelUpdate = sub("handler/request-cancel-update");
  q.handlerRequestStop = sub("handler/request-stop");
  q.handlerRequestRemove = sub("handler/request-remove");
  q.handlerRequestOpenLocation = sub("handler/request-open-location");
  q.handlerRequestSelfUpdate = sub("handler/self-update");
  forward(10, 11);

  q.distributionStatus = sub("distribution/status");
  q.distributionDone = sub("distribution/done");
  q.distributionFail = sub("distribution/fail");

  q.guiRequest = sub("tray/request");
  manager.Subscribe("tray/request-play", play);
  manager.Subscribe("tray/request-quit", quit);

  q.gameFound = sub("game/found");
  q.gameSearchEnd = sub("game/search-done");
  q.launcherDone = sub("launcher/done");
  q.launcherFail = sub("launcher/fail");

  manager.Subscribe("ap-protocol/request-activate-ui", play);
  manager.Subscribe("ap-protocol/request-quit", quit);
  q.requestLaunchGame = sub("ap-protocol/request-launch-game");
  q.requestLinkAccount = sub("ap-protocol/request-link-account");
  q.requestDownloadGame = sub("ap-protocol/request-download-game");

  q.metricsReceived = sub("metrics/received");
  q.showWindowBanners = sub("korvex/show-window-banners");
  q.showToastBanners = sub("korvex/show-toast-banners");
  q.showGameDownloadedBanners = sub("korvex/show-game-downloaded-banners");
  forward(12, 13);
  return q;
}

}  // namespace nubrix::app
