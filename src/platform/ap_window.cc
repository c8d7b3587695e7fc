// The platform-independent half of the message window: what each code means.
#include "platform/ap_window.h"

#include "log/log.h"

namespace nubrix::platform {

void ApWindow::SetHandler(ApRequestHandler handler) {
  std::lock_guard lk(mu_);
  handler_ = std::move(handler);
}

void ApWindow::SetSessionEndHandler(std::function<void()> on_end, std::chrono::milliseconds wait) {
  std::lock_guard lk(mu_);
  on_session_end_ = std::move(on_end);
  session_end_wait_ = wait;
}

std::chrono::milliseconds ApWindow::HandleSessionEnd() {
  std::function<void()> on_end;
  std::chrono::milliseconds wait{0};
  {
    std::lock_guard lk(mu_);
    on_end = on_session_end_;
    wait = session_end_wait_;
  }
  if (!on_end) return std::chrono::milliseconds(0);
  on_end();
  return wait;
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
  ApRequestHandler handler;
  {
    std::lock_guard lk(mu_);
    handler = handler_;
  }
  if (!handler) return;
  using Kind = ApRequest::Kind;
  ApRequest request;
  switch (wparam) {
    case kApActivateUi:
    case kApActivateUiExternal:
      request.kind = Kind::kActivateUi;
      break;
    case kApQuit:
      request.kind = Kind::kQuit;
      break;
    case kApLaunchGame:
      request.kind = Kind::kLaunchGame;
      request.pid = static_cast<uint16_t>(lparam & 0xFFFF);
      break;
    case kApDownloadGame:
      request.kind = Kind::kDownloadGame;
      request.pid = static_cast<uint16_t>(lparam & 0xFFFF);
      break;
    case kApLinkAccount: {
      auto [token, err] = shared_token_.Get();
      if (err) {
        log::Debug("Link request without a token: %v", err);
        return;
      }
      request.kind = Kind::kLinkAccount;
      request.link = {static_cast<uint32_t>(lparam), token};
      break;
    }
    default:
      return;
  }
  handler(request);
}

}  // namespace nubrix::platform
