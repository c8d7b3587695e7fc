// The message window through which starts of the agent hand requests to the
// running instance. Every instance registers the message
// "AccessPointInternalProtocol"; posting a code reaches every registered
// instance of the user, and the one that has a handler reports each request
// to it (start-up's handler publishes them on the `ap-protocol` topics; the
// platform layer knows nothing of the bus). Windows uses a hidden top-level
// window and a broadcast PostMessage; Linux uses one datagram socket per
// instance in a private folder named after the message.
//
// The receiving side runs on a thread of its own (a message loop on Windows,
// a socket reader on Linux), so it is served whatever the main thread does;
// the handler runs on that thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/shared_token.h"
#include "base/error.h"

namespace nubrix::platform {

inline constexpr char kApMessageName[] = "AccessPointInternalProtocol";
inline constexpr char kApWindowClassName[] = "AccessPointMessageHandlerClass";

// The codes of the registered message (its wParam); lParam carries the value.
enum ApCode : uint32_t {
  kApActivateUi = 1000,
  kApQuit = 1002,
  kApActivateUiExternal = 1020,
  kApLaunchGame = 1026,
  kApDownloadGame = 1027,
  kApLinkAccount = 1400,
};

// Payload of `ap-protocol/request-link-account`.
struct RequestLinkAccount {
  uint32_t Uid = 0;
  LinkToken Token{};
};

// One received request, decoded from its code and value.
struct ApRequest {
  enum class Kind { kActivateUi, kQuit, kLaunchGame, kDownloadGame, kLinkAccount };
  Kind kind = Kind::kActivateUi;
  uint16_t pid = 0;          // kLaunchGame, kDownloadGame: the low 16 bits of the value
  RequestLinkAccount link{};  // kLinkAccount: the uid and the token read from the block
};
using ApRequestHandler = std::function<void(const ApRequest&)>;

// How long the window holds back the system, once the session ends, for the
// program to shut down: Windows ends a program when it has answered the
// session's end, and calls one that takes more than five seconds hung.
inline constexpr std::chrono::milliseconds kSessionEndWait{4500};

class ApWindow {
 public:
  struct Impl;

  ApWindow();
  ~ApWindow();  // Close()
  ApWindow(const ApWindow&) = delete;
  ApWindow& operator=(const ApWindow&) = delete;

  // Makes the shared token, registers the message and starts receiving.
  Error Init();
  // Stops receiving and releases the window (or socket). Safe to call twice.
  void Close();

  // From now on received requests go to `handler`. Until then they are
  // logged and ignored (a link request's token stays unread).
  void SetHandler(ApRequestHandler handler);
  // `on_end` runs on the receiving thread when the user's session ends
  // (Windows: logoff, shutdown, restart, or an installer's restart manager
  // closing the program; WM_ENDSESSION), and should start the program's
  // quit. The window then answers the system only once Close() runs or
  // `wait` has passed, since the system ends the process after the answer.
  // Linux sessions end with SIGTERM, which the signal watcher sees instead.
  void SetSessionEndHandler(std::function<void()> on_end, std::chrono::milliseconds wait = kSessionEndWait);

  void RequestActivateMainWindow();
  void RequestLaunchGame(uint16_t pid);
  void RequestDownloadGame(uint16_t pid);
  // Writes the token to the shared block, then posts 1400 with the uid.
  // Nothing is posted when the token cannot be written.
  Error RequestLinkAccount(uint32_t uid, const LinkToken& token);

  // Posts `code` with `value` to every instance; the result is not known.
  void Post(uint32_t code, int64_t value);

  // What the receiver does with one message; public for the platform files.
  void HandleMessage(uint64_t wparam, int64_t lparam);
  // Runs the session-end handler, if any; the wait it asked for (zero
  // without a handler).
  std::chrono::milliseconds HandleSessionEnd();


 private:
  std::unique_ptr<Impl> impl_;
  SharedToken shared_token_;
  std::mutex mu_;  // guards handler_, on_session_end_, session_end_wait_
  ApRequestHandler handler_;
  std::function<void()> on_session_end_;
  std::chrono::milliseconds session_end_wait_{0};
};

}  // namespace nubrix::platform
