#include "ws/connector.h"

#include "auth/records.h"
#include "base/gofmt.h"
#include "base/stop.h"
#include "log/log.h"

namespace nubrix::ws {
namespace {

std::string HandshakeText(const Error& err) {
  if (const auto* r = err.As<net::WsHandshakeResponse>()) return Sprintf("%d %s", r->status, r->body);
  return "<nil>";
}

}  // namespace

Connector::Connector(std::stop_token ctx, WaitGroup& wg, event::Client client, ConnectorOptions opts)
    : busClient(std::move(client)),
      opts_(std::move(opts)),
      wg_(wg),
      ctx_(ctx),
      delayConnect(*opts_.clock),
      tasks_(ctx) {
  if (!opts_.dialer) opts_.dialer = &net::GetWebsocketDialer();
  start_ = busClient.SubscribeNewChannel(topics::connector::kStart);
  wsUrl_ = busClient.SubscribeNewChannel(topics::connector::kWsUrl);
  busClient.Subscribe(topics::connector::kSend, send_);
  wg_.Add(1);
  thread_ = std::jthread([this](std::stop_token own) {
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
  wsUrl_.AddTo(sel, [this](event::Received<auth::WsUrl> ev) {
    url = ev.Data.Url;
    connectChan->TryPush(true);  // one pending signal is enough
  });
  sel.Add<bool>(connectChan, [this, st](bool) { connect(st); });
  sel.Add<uint64_t>(reconnectChan, [this](uint64_t generation) {
    if (conn && generation == connGeneration) closeLink(true);
  });
  send_.AddTo(sel, [this](event::Received<std::string> ev) {
    // A broken link shows up in the reader; without a link the frame is lost.
    if (conn) (void)conn->WriteMessage(net::WsMessageType::kText, ev.Data);
  });
  while (sel.Wait(st)) {
  }
  if (conn) closeLink(false);
  tasks_.StopAndJoin();
  wg_.Done();
}

void Connector::onStart() {
  if (conn) return;
  const bool at_once = firstStart;
  firstStart = false;
  const int64_t attempts = failedDials + 1;
  tasks_.Start([this, at_once, attempts](std::stop_token st) {
    if (!at_once) {
      const auto wait = delayConnect.GetPreferredTimeout();
      log::Debug("Reconnect in %d sec", wait.count());
      if (!opts_.clock->Sleep(wait, st)) return;
    }
    busClient.Publish(topics::connector::kRequestWsUrl, attempts);
  });
}

void Connector::connect(std::stop_token st) {
  if (conn) return;
  auto [dialed, err] = opts_.dialer->Dial(url, {}, st);
  if (err) {
    log::Error("Fail connect: %v %v", err, HandshakeText(err));
    ++failedDials;
    delayConnect.Fail();
    busClient.Publish(topics::connector::kState, false);
    return;
  }
  failedDials = 0;
  conn = std::shared_ptr<net::WsConn>(std::move(dialed));
  const uint64_t generation = ++connGeneration;
  delayConnect.Success();
  busClient.Publish(topics::connector::kState, true);
  // The reader ends when the loop closes the link (at shutdown after the
  // close frame went out), never on its own at the stop: that would cut the
  // goodbye short.
  tasks_.Start([this, link = conn, generation](std::stop_token) {
    Error ended = ReadLink(
        *link, opts_.ping_wait, [this](std::string text) { busClient.Publish(topics::connector::kReceived, std::move(text)); },
        {});
    log::Debug("Link read ended: %v", ended);
    reconnectChan->TryPush(generation);
  });
}

void Connector::closeLink(bool count_failure) {
  (void)conn->WriteClose(1000, "");  // the peer may be gone already
  conn->Close();
  conn.reset();
  if (count_failure) delayConnect.Fail();
  busClient.Publish(topics::connector::kState, false);
}

}  // namespace nubrix::ws
