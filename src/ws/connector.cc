/*
 * Keeps one websocket link and carries texts between it and the event bus. A start leads, after a
 * wait if it is not the first, to a request for an address; the address that arrives triggers the
 * dial, and an opened link publishes what it receives. The handlers run on the single loop thread
 * in Run, while the waits run in tasks_, so they do not hold up the loop.
 */
#include "ws/connector.h"

#include "auth/records.h"
#include "base/stop.h"
#include "log/log.h"

namespace nubrix::ws {

// `opts.clock` must be set, as it is dereferenced here; a null dialer is replaced by the shared
// one. Subscribing before the thread starts lets the inboxes take events that come before the loop
// runs.
Connector::Connector(std::stop_token ctx, WaitGroup& wg, event::Client client, ConnectorOptions opts)
    : bus_client_(std::move(client)),
      opts_(std::move(opts)),
      wg_(wg),
      ctx_(ctx),
      delay_connect_(*opts_.clock),
      tasks_(ctx) {
  if (!opts_.dialer) opts_.dialer = &net::GetWebsocketDialer();
  // A dial may hold the loop; a start or an address that comes meanwhile is
  // kept for after it, the newest replacing an older one, so no reconnect
  // is missed and the newest address is the one dialled.
  start_ = event::Inbox<event::NoData>::Latest();
  bus_client_.Subscribe(topics::connector::kStart, start_);
  ws_url_ = event::Inbox<auth::WsUrl>::Latest();
  bus_client_.Subscribe(topics::connector::kWsUrl, ws_url_);
  bus_client_.Subscribe(topics::connector::kSend, send_);
  wg_.Add(1);
  thread_ = std::jthread([this](std::stop_token own) {
    // Either the caller's context or the destructor's request ends the loop.
    LinkedStopSource either(ctx_, own);
    Run(either.get_token());
  });
}

Connector::~Connector() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  tasks_.StopAndJoin();
}

void Connector::Run(std::stop_token st) {
  Selector sel;
  start_.AddTo(sel, [this](event::Received<event::NoData>) { onStart(); });
  ws_url_.AddTo(sel, [this](event::Received<auth::WsUrl> ev) {
    // Stored before the signal, because connect reads url_ and the signal carries no address.
    url_ = ev.Data.Url;
    connect_chan_->TryPush(true);  // one pending signal is enough
  });
  sel.Add<bool>(connect_chan_, [this, st](bool) { connect(st); });
  sel.Add<uint64_t>(link_.Ended(), [this](uint64_t generation) {
    // An end reported by an earlier link must not close the one that replaced it.
    if (link_.IsCurrent(generation)) closeLink(true);
  });
  send_.AddTo(sel, [this](event::Received<std::string> ev) { link_.Write(ev.Data); });
  while (sel.Wait(st)) {
  }
  // A shutdown is not counted as a failure. Done comes last, so whoever waits on wg_ resumes after
  // the link and the tasks have ended.
  if (link_.IsOpen()) closeLink(false);
  tasks_.StopAndJoin();
  wg_.Done();
}

void Connector::onStart() {
  if (link_.IsOpen()) return;
  const bool at_once = first_start_;
  first_start_ = false;
  // Taken on the loop thread and handed over by value. After two failed dials in a row this is 3;
  // a successful dial resets the count.
  const int64_t attempts = failed_dials_ + 1;
  tasks_.Start([this, at_once, attempts](std::stop_token st) {
    if (!at_once) {
      const std::chrono::milliseconds wait = opts_.reconnect_wait ? *opts_.reconnect_wait
                                                                  : delay_connect_.GetPreferredTimeout();
      log::Debug("Reconnect in %d sec", std::chrono::duration_cast<std::chrono::seconds>(wait).count());
      // A stop during the wait ends the task without requesting an address.
      if (!opts_.clock->Sleep(wait, st)) return;
    }
    bus_client_.Publish(topics::connector::kRequestWsUrl, attempts);
  });
}

void Connector::connect(std::stop_token st) {
  if (link_.IsOpen()) return;
  auto [dialed, err] = opts_.dialer->Dial(url_, {}, st);
  if (err) {
    log::Error("Fail connect: %v %v", err, HandshakeText(err));
    ++failed_dials_;
    delay_connect_.Fail();
    bus_client_.Publish(topics::connector::kState, false);
    return;
  }
  failed_dials_ = 0;
  delay_connect_.Success();
  // Published before Open, so this state precedes any received text. A send made in response waits
  // in send_ until this handler returns.
  bus_client_.Publish(topics::connector::kState, true);
  link_.Open(
      std::move(dialed), [this](std::string text) { bus_client_.Publish(topics::connector::kReceived, std::move(text)); },
      [](const Error& ended) { log::Debug("Link read ended: %v", ended); });
}

void Connector::closeLink(bool count_failure) {
  link_.Close();
  if (count_failure) delay_connect_.Fail();
  bus_client_.Publish(topics::connector::kState, false);
}

}  // namespace nubrix::ws
