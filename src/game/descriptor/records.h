// What the agent knows of one game and the game requests carried on the
// event bus. Plain values: whoever holds one owns it.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "game/descriptor/descriptor.h"

namespace nubrix::game {

// Game state codes as reported to the service.
enum StateCode : int {
  kStateNone = 0,
  kStateChecking = 1,
  kStateDownloading = 2,
  kStateIncomplete = 3,
  kStateInstalled = 6,
  kStateUpdateAvailable = 7,
  kStateUpdating = 8,
  kStateRemoving = 9,
  kStateRunning = 10,
  kStateNeedsCheck = 11,
};

// JSON keys "state", "progress", "eta", "speed".
struct State {
  int state = kStateNone;
  float progress = 0;
  int64_t eta = 0;
  int64_t speed = 0;
  friend bool operator==(const State&, const State&) = default;
};

struct Info {
  uint16_t Pid = 0;
  std::string Location;
  std::string CurrentId;  // the installed build; empty while none is complete
  DistributiveConfig Distributive;
  game::State State;
};

struct ExecRequest {
  uint16_t Pid = 0;
  ExecArgs Args;
};

struct LaunchRequest {
  uint16_t Pid = 0;
  ExecArgs Args;
  LaunchConfig Config;
  std::string Location;
  std::string DistributiveId;
};

struct DownloadRequest {
  uint16_t Pid = 0;
  std::string Locale;
};

struct LaunchFail {
  uint16_t Pid = 0;
  nubrix::Error Error;
};

}  // namespace nubrix::game
