#include "app/link_duties.h"

#include "auth/records.h"
#include "base/stop.h"
#include "log/log.h"
#include "ws/connector_topics.h"
#include "ws/handler_topics.h"

namespace nubrix::app {

LinkDuties::LinkDuties(std::stop_token ctx, event::Client manager, const ManagerQueues& queues, ChanPtr<int> quit)
    : manager_(std::move(manager)), queues_(queues), quit_(std::move(quit)), ctx_(ctx) {
  thread_ = std::jthread([this](std::stop_token own) {
    LinkedStopSource both(ctx_, own);
    Run(both.get_token());
  });
}

LinkDuties::~LinkDuties() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void LinkDuties::Run(std::stop_token st) {
  Selector sel;
  queues_.authState.AddTo(sel, [this](event::Received<auth::State> ev) {
    log::Debug("Authorized: %v", ev.Data.Authorized);
    manager_.Publish(topics::handler::kUuid, ev.Data.Uuid);
    manager_.Publish(topics::handler::kDecoder, ev.Data.Decoder);
  });
  queues_.connState.AddTo(sel, [this](event::Received<bool> ev) {
    if (!ev.Data) manager_.Publish(topics::connector::kStart);
  });
  queues_.requestQuit.AddTo(sel, [this](event::Received<event::NoData>) {
    log::Debug("Quit requested");
    quit_->TryPush(0);
  });
  while (sel.Wait(st)) {
  }
}

}  // namespace nubrix::app
