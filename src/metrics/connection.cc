#include "metrics/connection.h"

#include "base/gofmt.h"
#include "base/query_escape.h"
#include "base/stop.h"
#include "log/log.h"
#include "metrics/send/send.h"
#include "metrics/topics.h"

namespace nubrix::metrics {

std::string TelemetryUrl(std::string_view url_template, std::string_view app_name, std::string_view version,
                         std::string_view branch) {
  std::string id = Sprintf("%s-%s-%s-%s-%s", app_name, version, "windows", "386", branch);
  return Sprintf(url_template, tools::QueryEscape(id));
}

Connector::Connector(std::stop_token ctx, WaitGroup& wg, event::Client client, std::string url_,
                     std::string appName_, std::string appVersion_, std::string appBranch_, std::string sn_,
                     ConnectionOptions opts)
    : busClient(std::move(client)),
      opts_(std::move(opts)),
      wg_(wg),
      ctx_(ctx),
      appName(std::move(appName_)),
      appVersion(std::move(appVersion_)),
      appBranch(std::move(appBranch_)),
      sn(std::move(sn_)),
      url(std::move(url_)),
      delayConnect(*opts_.clock),
      chanSend(InitSendQueue()),
      chanSession(InitSessionQueue()),
      tasks_(ctx) {
  if (!opts_.dialer) opts_.dialer = &net::GetWebsocketDialer();
  wg_.Add(1);
  thread_ = std::jthread([this](std::stop_token own) {
    LinkedStopSource both(ctx_, own);
    Run(both.get_token());
  });
  connectChan->TryPush(true);
}

Connector::~Connector() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  tasks_.StopAndJoin();
}

void Connector::Run(std::stop_token st) {
  Selector sel;
  sel.Add<SessionEvent>(chanSession, [this](SessionEvent e) { onSession(e); });
  sel.Add<std::string>(chanSend, [this](std::string msg) { write(msg); });
  sel.Add<bool>(connectChan, [this, st](bool) { connect(st); });
  sel.Add<uint64_t>(link_.Ended(), [this](uint64_t generation) {
    if (link_.IsCurrent(generation)) {
      closeLink();
      delayConnect.Fail();
    }
    retryLater();
  });
  while (sel.Wait(st)) {
  }
  if (link_.IsOpen()) closeLink();
  tasks_.StopAndJoin();
  wg_.Done();
}

void Connector::onSession(const SessionEvent& e) {
  if (e.Action == "play-start") {
    sessions[e.Pid] = e.Sid;
  } else if (e.Action == "play-stop") {
    auto it = sessions.find(e.Pid);
    if (it != sessions.end() && it->second == e.Sid) sessions.erase(it);
  }
  write(SessionEventJson(e));
}

void Connector::write(const std::string& text) { link_.Write(text); }

void Connector::connect(std::stop_token st) {
  if (link_.IsOpen()) return;
  auto [dialed, err] = opts_.dialer->Dial(url, {}, st);
  if (err) {
    log::Debug("Metrics fail connect %v %v", err, ws::HandshakeText(err));
    delayConnect.Fail();
    busClient.Publish(topics::metrics::kState, false);
    retryLater();
    return;
  }
  delayConnect.Success();
  busClient.Publish(topics::metrics::kState, true);
  log::Debug("Metrics connected");
  link_.Open(
      std::move(dialed), [this](std::string text) { busClient.Publish(topics::metrics::kReceived, std::move(text)); },
      [](const Error& ended) { log::Debug("Metrics fail read %v", ended); });
  // Sessions still open are announced again: the service may have lost
  // them with the link.
  for (const auto& [pid, sid] : sessions) write(SessionEventJson(SessionEvent{"play-start", pid, sid}));
}

void Connector::closeLink() {
  link_.Close();
  busClient.Publish(topics::metrics::kState, false);
}

void Connector::retryLater() {
  tasks_.Start([this](std::stop_token st) {
    if (opts_.clock->Sleep(delayConnect.GetPreferredTimeout(), st)) connectChan->TryPush(true);
  });
}

std::unique_ptr<Connector> Init(std::stop_token ctx, WaitGroup& wg, event::Client client,
                                std::string_view url_template, std::string_view appName,
                                std::string_view appVersion, std::string_view appBranch, std::string_view sn,
                                ConnectionOptions opts) {
  return std::make_unique<Connector>(ctx, wg, std::move(client), TelemetryUrl(url_template, appName, appVersion, appBranch),
                                     std::string(appName), std::string(appVersion), std::string(appBranch),
                                     std::string(sn), std::move(opts));
}

}  // namespace nubrix::metrics
