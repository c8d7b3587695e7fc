// What a start does when another instance already works: hand the request
// over and end. Also the table of `-update` modes, which decides whether this
// process becomes the working instance.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "base/error.h"

namespace nubrix::app {

// The posting side of the running instance's message window.
class InstanceMessenger {
 public:
  virtual ~InstanceMessenger() = default;
  virtual void RequestActivateMainWindow() = 0;
  virtual void RequestLaunchGame(uint16_t pid) = 0;
  virtual void RequestDownloadGame(uint16_t pid) = 0;
  // Writes the token to the shared block, then posts the uid.
  virtual Error RequestLinkAccount(uint32_t uid, const std::array<uint8_t, 32>& token) = 0;
};

struct LinkRequest {
  uint32_t uid = 0;
  std::array<uint8_t, 32> token{};
};

// "nubrix:link:<uid>:<64 hex digits>", nothing else; nullopt otherwise.
std::optional<LinkRequest> ParseLinkUri(std::string_view uri);

// Posts at most one request: the link of `-uri`, else the launch, else the
// download, else (unless silent) opening the user interface.
void notifyRunningInstance(const CommandLine& flags, InstanceMessenger& messenger);

// The pieces the `-update` modes act with.
struct UpdateModeActions {
  // Takes the instance mutex, waiting at most `timeout`.
  std::function<Error(std::chrono::milliseconds timeout)> acquire_mutex;
  std::function<void()> notify_running_instance;
  // True when a newer version was started and this process should end.
  std::function<Result<bool>()> update_get;
  std::function<Error()> update_apply;
  std::function<Error()> update_clear;
};

struct UpdateModeOutcome {
  bool go_on = true;  // false: end the process with exit_code
  int exit_code = 0;
};

UpdateModeOutcome RunUpdateMode(std::string_view mode, const UpdateModeActions& actions);

}  // namespace nubrix::app
