// The `ap-protocol` bus client: what other starts of the agent hand over
// through the message window becomes the five `ap-protocol` topics.
#pragma once

#include "event/bus.h"
#include "platform/ap_window.h"

namespace nubrix::app {

// A message-window handler that publishes each request through `client`
// (named "ap-protocol") on its topic (app/ap_protocol_topics.h). The link
// token is registered as a secret before it travels on.
platform::ApRequestHandler NewApProtocolPublisher(event::Client client);

}  // namespace nubrix::app
