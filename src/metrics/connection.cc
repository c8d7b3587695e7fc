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

Connector::Connector(std::stop_token ctx, WaitGroup& wg, event::Client client, std::string url,
                     std::string app_name, std::string app_version, std::string app_branch, std::string sn,
                     ConnectionOptions opts)
    : bus_client_(std::move(client)),
      opts_(std::move(opts)),
      wg_(wg),
      ctx_(ctx),
      app_name_(std::move(app_name)),
      app_version_(std::move(app_version)),
      app_branch_(std::move(app_branch)),
      sn_(std::move(sn)),
      url_(std::move(url)),
      delay_connect_(*opts_.clock),
      chan_send_(InitSendQueue()),
      chan_session_(InitSessionQueue()),
      tasks_(ctx) {
  if (!opts_.dialer) opts_.dialer = &net::GetWebsocketDialer();
  wg_.Add(1);
  thread_ = std::jthread([this](std::stop_token own) {
    LinkedStopSource both(ctx_, own);
    Run(both.get_token());
  });
  connect_chan_->TryPush(true);
}

Connector::~Connector() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  tasks_.StopAndJoin();
}

void Connector::Run(std::stop_token st) {
  Selector sel;
  sel.Add<SessionEvent>(chan_session_, [this](SessionEvent e) { onSession(e); });
  sel.Add<std::string>(chan_send_, [this](std::string msg) { write(msg); });
  sel.Add<bool>(connect_chan_, [this, st](bool) { connect(st); });
  sel.Add<uint64_t>(link_.Ended(), [this](uint64_t generation) {
    if (link_.IsCurrent(generation)) {
      closeLink();
      delay_connect_.Fail();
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
    sessions_[e.Pid] = e.Sid;
  } else if (e.Action == "play-stop") {
    auto it = sessions_.find(e.Pid);
    if (it != sessions_.end() && it->second == e.Sid) sessions_.erase(it);
  }
  write(SessionEventJson(e));
}

void Connector::write(const std::string& text) { link_.Write(text); }

void Connector::connect(std::stop_token st) {
  if (link_.IsOpen()) return;
  auto [dialed, err] = opts_.dialer->Dial(url_, {}, st);
  if (err) {
    log::Debug("Metrics fail connect %v %v", err, ws::HandshakeText(err));
    delay_connect_.Fail();
    bus_client_.Publish(topics::metrics::kState, false);
    retryLater();
    return;
  }
  delay_connect_.Success();
  bus_client_.Publish(topics::metrics::kState, true);
  log::Debug("Metrics connected");
  link_.Open(
      std::move(dialed), [this](std::string text) { bus_client_.Publish(topics::metrics::kReceived, std::move(text)); },
      [](const Error& ended) { log::Debug("Metrics fail read %v", ended); });
  // Sessions still open are announced again: the service may have lost
  // them with the link.
  for (const auto& [pid, sid] : sessions_) write(SessionEventJson(SessionEvent{"play-start", pid, sid}));
}

void Connector::closeLink() {
  link_.Close();
  bus_client_.Publish(topics::metrics::kState, false);
}

void Connector::retryLater() {
  tasks_.Start([this](std::stop_token st) {
    if (opts_.clock->Sleep(delay_connect_.GetPreferredTimeout(), st)) connect_chan_->TryPush(true);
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
