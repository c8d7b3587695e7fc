// The platform-independent half of the message window: what each code means.
#include "platform/ap_window.h"

#include "log/log.h"

namespace nubrix::platform {

void ApWindow::SetBusClient(event::Client client) {
  std::lock_guard lk(mu_);
  bus_client_ = std::move(client);
}

void ApWindow::RequestActivateMainWindow() { Post(kApActivateUi, 0); }

void ApWindow::RequestLaunchGame(uint16_t pid) { Post(kApLaunchGame, pid); }

void ApWindow::RequestDownloadGame(uint16_t pid) { Post(kApDownloadGame, pid); }

Error ApWindow::RequestLinkAccount(uint32_t uid, const LinkToken& token) {
  // The token must be in the block before the message can be read.
  if (Error err = shared_token_.Set(token)) return err;
  Post(kApLinkAccount, static_cast<int64_t>(uid));
  return {};
}

void ApWindow::HandleMessage(uint64_t wparam, int64_t lparam) {
  log::Debug("ApMessage: %d %d", wparam, lparam);
  std::optional<event::Client> client;
  {
    std::lock_guard lk(mu_);
    client = bus_client_;
  }
  if (!client) return;
  switch (wparam) {
    case kApActivateUi:
    case kApActivateUiExternal:
      client->Publish("$/request-activate-ui");
      break;
    case kApQuit:
      client->Publish("$/request-quit");
      break;
    case kApLaunchGame:
      client->PublishData("$/request-launch-game", static_cast<uint16_t>(lparam & 0xFFFF));
      break;
    case kApDownloadGame:
      client->PublishData("$/request-download-game", static_cast<uint16_t>(lparam & 0xFFFF));
      break;
    case kApLinkAccount: {
      auto [token, err] = shared_token_.Get();
      if (err) return;
      struct RequestLinkAccount request{static_cast<uint32_t>(lparam), token};
      client->PublishData("$/request-link-account", request);
      break;
    }
    default:
      break;
  }
}

}  // namespace nubrix::platform
