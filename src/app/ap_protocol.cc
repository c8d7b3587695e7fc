/*
 * Turns each request handed over by another start of the agent into one event on the bus. The
 * returned handler owns the bus client and keeps no other state; the request kind alone picks the
 * topic, and only launch, download and link requests carry data.
 */
#include "app/ap_protocol.h"

#include <string_view>

#include "app/ap_protocol_topics.h"
#include "log/redact.h"

namespace nubrix::app {

platform::ApRequestHandler NewApProtocolPublisher(event::Client client) {
  return [client = std::move(client)](const platform::ApRequest& request) {
    using Kind = platform::ApRequest::Kind;
    switch (request.kind) {
      case Kind::kActivateUi:
        client.Publish(topics::ap_protocol::kRequestActivateUi);
        break;
      case Kind::kQuit:
        client.Publish(topics::ap_protocol::kRequestQuit);
        break;
      case Kind::kLaunchGame:
        client.Publish(topics::ap_protocol::kRequestLaunchGame, request.pid);
        break;
      case Kind::kDownloadGame:
        client.Publish(topics::ap_protocol::kRequestDownloadGame, request.pid);
        break;
      case Kind::kLinkAccount: {
        const auto& token = request.link.Token;
        // Registered before Publish, so no subscriber can log the token first.
        log::AddSecretBytes(std::string_view(reinterpret_cast<const char*>(token.data()), token.size()));
        client.Publish(topics::ap_protocol::kRequestLinkAccount, request.link);
        break;
      }
    }
  };
}

}  // namespace nubrix::app
