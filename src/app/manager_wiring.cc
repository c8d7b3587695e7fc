#include "app/manager_wiring.h"

namespace nubrix::app {

ManagerQueues WireManager(event::Bus& bus, const event::Client& manager, event::Inbox<event::NoData> quit,
                          event::Inbox<event::NoData> play) {
  namespace t = topics;
  ManagerQueues q;
  q.requestQuit = quit;
  q.requestPlay = play;
  auto sub = [&](const auto& topic) { return manager.SubscribeNewChannel(topic); };
  // Commands and results that must not be lost while the loop is busy with
  // another event (a descriptor fetch takes a round trip): a dropped
  // command goes unanswered, a dropped result leaves a game stuck in its
  // task's state.
  auto roomy = [&]<class T>(const event::Topic<T>& topic) {
    event::Inbox<T> inbox(kManagerWorkQueueCapacity);
    manager.Subscribe(topic, inbox);
    return inbox;
  };

  // Authenticator. The manager only logs the address; the connector dials it.
  q.authState = sub(t::authenticator::kState);
  q.authWsUrl = sub(t::authenticator::kWsUrl);
  manager.Subscribe(t::authenticator::kRequestQuit, quit);
  bus.Connect(t::authenticator::kWsUrl, t::connector::kWsUrl);

  // Account linking; the accounts window talks to the authenticator directly.
  q.authRequestConfirmLinkAccount = sub(t::authenticator::kRequestConfirmLinkAccount);
  q.authLinkedAccount = sub(t::authenticator::kLinkedAccount);
  bus.Connect(t::gui_accounts::kRequestLinkedAccounts, t::authenticator::kRequestLinkedAccounts);
  bus.Connect(t::authenticator::kLinkedAccounts, t::gui_accounts::kLinkedAccounts);
  bus.Connect(t::authenticator::kLinkedAccountsFail, t::gui_accounts::kLinkedAccountsFail);
  bus.Connect(t::gui_accounts::kRequestUnlinkAccount, t::authenticator::kRequestUnlinkAccount);
  bus.Connect(t::authenticator::kUnlinkedAccount, t::gui_accounts::kUnlinkedAccount);
  bus.Connect(t::authenticator::kUnlinkAccountFail, t::gui_accounts::kUnlinkAccountFail);

  // Connector. The manager only logs the address requests and the frames; the
  // authenticator answers the one, the handler decodes the other.
  q.connState = sub(t::connector::kState);
  q.connReceived = sub(t::connector::kReceived);
  q.connRequestWsUrl = sub(t::connector::kRequestWsUrl);
  bus.Connect(t::connector::kRequestWsUrl, t::authenticator::kRequestWsUrl);
  bus.Connect(t::connector::kReceived, t::handler::kHandle);

  // Handler. The manager only logs outgoing frames; the connector sends them.
  q.handlerRequestSend = sub(t::handler::kRequestSend);
  q.handlerRequestInfo = roomy(t::handler::kRequestInfo);
  q.handlerRequestDownload = roomy(t::handler::kRequestDownload);
  q.handlerRequestPause = roomy(t::handler::kRequestPause);
  q.handlerRequestLaunchInfo = roomy(t::handler::kRequestLaunchInfo);
  q.handlerRequestExec = roomy(t::handler::kRequestExec);
  q.handlerRequestCheck = roomy(t::handler::kRequestCheck);
  q.handlerRequestCancelCheck = roomy(t::handler::kRequestCancelCheck);
  q.handlerRequestUpdate = roomy(t::handler::kRequestUpdate);
  q.handlerRequestCancelUpdate = roomy(t::handler::kRequestCancelUpdate);
  q.handlerRequestStop = roomy(t::handler::kRequestStop);
  q.handlerRequestRemove = roomy(t::handler::kRequestRemove);
  q.handlerRequestOpenLocation = roomy(t::handler::kRequestOpenLocation);
  q.handlerRequestSelfUpdate = sub(t::handler::kSelfUpdate);
  bus.Connect(t::handler::kRequestSend, t::connector::kSend);
  bus.Connect(t::handler::kBanners, t::korvex::kBanners);

  q.distributionStatus = sub(t::distribution::kStatus);
  q.distributionDone = roomy(t::distribution::kDone);
  q.distributionFail = roomy(t::distribution::kFail);

  q.guiRequest = sub(t::tray::kRequest);
  manager.Subscribe(t::tray::kRequestPlay, play);
  manager.Subscribe(t::tray::kRequestQuit, quit);

  q.gameFound = roomy(t::game::kFound);
  q.gameSearchEnd = sub(t::game::kSearchDone);
  q.launcherDone = roomy(t::launcher::kDone);
  q.launcherFail = roomy(t::launcher::kFail);

  manager.Subscribe(t::ap_protocol::kRequestActivateUi, play);
  manager.Subscribe(t::ap_protocol::kRequestQuit, quit);
  q.requestLaunchGame = sub(t::ap_protocol::kRequestLaunchGame);
  q.requestLinkAccount = sub(t::ap_protocol::kRequestLinkAccount);
  q.requestDownloadGame = sub(t::ap_protocol::kRequestDownloadGame);

  // Telemetry and advertising; the settings window talks to the advertising
  // client directly.
  q.metricsReceived = sub(t::metrics::kReceived);
  q.showWindowBanners = sub(t::korvex::kShowWindowBanners);
  q.showToastBanners = sub(t::korvex::kShowToastBanners);
  q.showGameDownloadedBanners = sub(t::korvex::kShowGameDownloadedBanners);
  bus.Connect(t::gui_settings::kRequestKorvexSettings, t::korvex::kGetSettings);
  bus.Connect(t::korvex::kSettings, t::gui_settings::kKorvexSettings);
  return q;
}

}  // namespace nubrix::app
