#include "app/ap_protocol.h"

#include <string_view>

#include "log/redact.h"

namespace nubrix::app {

platform::ApRequestHandler NewApProtocolPublisher(event::Client client) {
  return [client = std::move(client)](const platform::ApRequest& request) {
    using Kind = platform::ApRequest::Kind;
    switch (request.kind) {
      case Kind::kActivateUi:
        client.Publish("$/request-activate-ui");
        break;
      case Kind::kQuit:
        client.Publish("$/request-quit");
        break;
      case Kind::kLaunchGame:
        client.PublishData("$/request-launch-game", request.pid);
        break;
      case Kind::kDownloadGame:
        client.PublishData("$/request-download-game", request.pid);
        break;
      case Kind::kLinkAccount: {
        const auto& token = request.link.Token;
        log::AddSecretBytes(std::string_view(reinterpret_cast<const char*>(token.data()), token.size()));
        client.PublishData("$/request-link-account", request.link);
        break;
      }
    }
  };
}

}  // namespace nubrix::app
