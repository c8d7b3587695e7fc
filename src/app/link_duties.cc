#include "app/link_duties.h"

#include "auth/records.h"
#include "log/log.h"

namespace nubrix::app {

LinkDuties::LinkDuties(std::stop_token ctx, event::Client manager, const ManagerQueues& queues, ChanPtr<int> quit)
    : manager_(std::move(manager)), queues_(queues), quit_(std::move(quit)), ctx_(ctx) {
  thread_ = std::jthread([this](std::stop_token own) {
    std::stop_source both;
    std::stop_callback a(ctx_, [&] { both.request_stop(); });
    std::stop_callback b(own, [&] { both.request_stop(); });
    Run(both.get_token());
  });
}

LinkDuties::~LinkDuties() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void LinkDuties::Run(std::stop_token st) {
  Selector sel;
  sel.Add<event::Event>(queues_.authState, [this](event::Event ev) {
    const auto* s = std::any_cast<auth::State>(&ev.Data);
    if (!s) return;
    log::Debug("Authorized: %v", s->Authorized);
    manager_.PublishData("handler/uuid", s->Uuid);
    manager_.PublishData("handler/decoder", s->Decoder);
  });
  sel.Add<event::Event>(queues_.connState, [this](event::Event ev) {
    const bool* up = std::any_cast<bool>(&ev.Data);
    if (up && !*up) manager_.Publish("connector/start");
  });
  sel.Add<event::Event>(queues_.requestQuit, [this](event::Event) {
    log::Debug("Quit requested");
    quit_->TryPush(0);
  });
  while (sel.Wait(st)) {
  }
}

}  // namespace nubrix::app
