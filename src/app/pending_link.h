// An account link the agent was started with (`-uri nubrix:link:...` while
// no other agent ran, so nobody took the request over): it is handed to the
// authenticator once, as soon as the authenticator first reports the PC as
// authorised, instead of being dropped. Listens to authenticator/state,
// publishes authenticator/request-check-link-account; the confirmation and
// the notification that follow are the usual ones.
#pragma once

#include <stop_token>
#include <thread>

#include "auth/records.h"
#include "event/bus.h"

namespace nubrix::app {

class PendingLink {
 public:
  // Subscribes `client` at once; its task ends when the link has been handed
  // over or `ctx` stops.
  PendingLink(std::stop_token ctx, event::Client client, auth::CheckLinkAccountRequest link);
  ~PendingLink();
  PendingLink(const PendingLink&) = delete;
  PendingLink& operator=(const PendingLink&) = delete;

 private:
  event::Client client_;
  std::jthread task_;
};

}  // namespace nubrix::app
