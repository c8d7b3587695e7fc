#include "app/pending_link.h"

#include "auth/topics.h"
#include "base/stop.h"
#include "log/log.h"

namespace nubrix::app {

PendingLink::PendingLink(std::stop_token ctx, event::Client client, auth::CheckLinkAccountRequest link)
    : client_(std::move(client)) {
  // The state is published on every change; an unauthorised one waits for
  // the next, and one lost to a full queue is followed by a later one.
  event::Inbox<auth::State> states(4);
  client_.Subscribe(topics::authenticator::kState, states);
  task_ = std::jthread([this, ctx, states, link](std::stop_token own) {
    LinkedStopSource stop(ctx, own);
    while (auto ev = states.Pop(stop.get_token())) {
      if (!ev->Data.Authorized) continue;
      log::Debug("Link account %d from the command line", link.Uid);
      client_.Publish(topics::authenticator::kRequestCheckLinkAccount, link);
      break;
    }
    client_.UnSubscribeAll();
  });
}

PendingLink::~PendingLink() {
  task_.request_stop();
  if (task_.joinable()) task_.join();
}

}  // namespace nubrix::app
