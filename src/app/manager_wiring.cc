#include "app/manager_wiring.h"

namespace nubrix::app {

ManagerQueues WireManager(event::Bus& bus, const event::Client& manager, event::Inbox<event::NoData> quit,
                          event::Inbox<event::NoData> play) {
  namespace t = topics;
  ManagerQueues q;
  q.requestQuit = quit;
  q.requestPlay = play;
  // Every queue says what it may lose. A state topic keeps its newest value
  // (an older one is worth nothing once a newer exists, and keeping it
  // would let a burst push the newest one out); anything else is bounded,
  // and the bus counts and logs what does not fit.
  auto latest = [&]<class T>(const event::Topic<T>& topic) {
    event::Inbox<T> inbox = event::Inbox<T>::Latest();
    manager.Subscribe(topic, inbox);
    return inbox;
  };
  auto bounded = [&]<class T>(const event::Topic<T>& topic, size_t room) {
    event::Inbox<T> inbox = event::Inbox<T>::Bounded(room);
    manager.Subscribe(topic, inbox);
    return inbox;
  };
  // The service's commands and the results of work: a dropped command goes
  // unanswered, a dropped result leaves a game stuck in its task's state.
  auto work = [&](const auto& topic) { return bounded(topic, kManagerWorkQueueCapacity); };
  // Requests of the player (tray, windows, other instances).
  auto request = [&](const auto& topic) { return bounded(topic, kManagerRequestQueueCapacity); };

  // Authenticator. The manager only logs the address; the connector dials it.
  q.authState = latest(t::authenticator::kState);
  q.authWsUrl = latest(t::authenticator::kWsUrl);
  manager.Subscribe(t::authenticator::kRequestQuit, quit);
  bus.Connect(t::authenticator::kWsUrl, t::connector::kWsUrl);

  // Account linking; the accounts window talks to the authenticator directly.
  // One per linking the player started.
  q.authRequestConfirmLinkAccount = request(t::authenticator::kRequestConfirmLinkAccount);
  q.authLinkedAccount = request(t::authenticator::kLinkedAccount);
  bus.Connect(t::gui_accounts::kRequestLinkedAccounts, t::authenticator::kRequestLinkedAccounts);
  bus.Connect(t::authenticator::kLinkedAccounts, t::gui_accounts::kLinkedAccounts);
  bus.Connect(t::authenticator::kLinkedAccountsFail, t::gui_accounts::kLinkedAccountsFail);
  bus.Connect(t::gui_accounts::kRequestUnlinkAccount, t::authenticator::kRequestUnlinkAccount);
  bus.Connect(t::authenticator::kUnlinkedAccount, t::gui_accounts::kUnlinkedAccount);
  bus.Connect(t::authenticator::kUnlinkAccountFail, t::gui_accounts::kUnlinkAccountFail);

  // Connector. The manager only logs the address requests and the frames; the
  // authenticator answers the one, the handler decodes the other.
  q.connState = latest(t::connector::kState);
  // Only logged here: a frame lost on this queue costs a log line, the
  // handler gets every frame through the forwarding.
  q.connReceived = work(t::connector::kReceived);
  q.connRequestWsUrl = latest(t::connector::kRequestWsUrl);
  bus.Connect(t::connector::kRequestWsUrl, t::authenticator::kRequestWsUrl);
  bus.Connect(t::connector::kReceived, t::handler::kHandle);

  // Handler. The manager only logs outgoing frames; the connector sends them.
  // Only logged here, as the received frames.
  q.handlerRequestSend = work(t::handler::kRequestSend);
  q.handlerRequestInfo = work(t::handler::kRequestInfo);
  q.handlerRequestDownload = work(t::handler::kRequestDownload);
  q.handlerRequestPause = work(t::handler::kRequestPause);
  q.handlerRequestLaunchInfo = work(t::handler::kRequestLaunchInfo);
  q.handlerRequestExec = work(t::handler::kRequestExec);
  q.handlerRequestCheck = work(t::handler::kRequestCheck);
  q.handlerRequestCancelCheck = work(t::handler::kRequestCancelCheck);
  q.handlerRequestUpdate = work(t::handler::kRequestUpdate);
  q.handlerRequestCancelUpdate = work(t::handler::kRequestCancelUpdate);
  q.handlerRequestStop = work(t::handler::kRequestStop);
  q.handlerRequestRemove = work(t::handler::kRequestRemove);
  q.handlerRequestOpenLocation = work(t::handler::kRequestOpenLocation);
  // A waiting request has the effect of any later one.
  q.handlerRequestSelfUpdate = bounded(t::handler::kSelfUpdate, 1);
  bus.Connect(t::handler::kRequestSend, t::connector::kSend);
  bus.Connect(t::handler::kBanners, t::korvex::kBanners);

  // Progress is state: the next status of a game replaces what it said.
  q.distributionStatus = latest(t::distribution::kStatus);
  q.distributionDone = work(t::distribution::kDone);
  q.distributionFail = work(t::distribution::kFail);

  q.guiRequest = request(t::tray::kRequest);
  manager.Subscribe(t::tray::kRequestPlay, play);
  manager.Subscribe(t::tray::kRequestQuit, quit);

  // One per game in the folder.
  q.gameFound = work(t::game::kFound);
  // A waiting end has the effect of any later one.
  q.gameSearchEnd = bounded(t::game::kSearchDone, 1);
  q.launcherDone = work(t::launcher::kDone);
  q.launcherFail = work(t::launcher::kFail);

  manager.Subscribe(t::ap_protocol::kRequestActivateUi, play);
  manager.Subscribe(t::ap_protocol::kRequestQuit, quit);
  q.requestLaunchGame = request(t::ap_protocol::kRequestLaunchGame);
  q.requestLinkAccount = request(t::ap_protocol::kRequestLinkAccount);
  q.requestDownloadGame = request(t::ap_protocol::kRequestDownloadGame);

  // Telemetry and advertising; the settings window talks to the advertising
  // client directly.
  // Messages of the telemetry service; a burst larger than this is more
  // than a player can read.
  q.metricsReceived = bounded(t::metrics::kReceived, kManagerRequestQueueCapacity);
  // The newest banners replace ones not yet shown.
  q.showWindowBanners = latest(t::korvex::kShowWindowBanners);
  q.showToastBanners = latest(t::korvex::kShowToastBanners);
  q.showGameDownloadedBanners = latest(t::korvex::kShowGameDownloadedBanners);
  bus.Connect(t::gui_settings::kRequestKorvexSettings, t::korvex::kGetSettings);
  bus.Connect(t::korvex::kSettings, t::gui_settings::kKorvexSettings);
  return q;
}

}  // namespace nubrix::app
