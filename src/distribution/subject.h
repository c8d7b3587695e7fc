// The records of distribution tasks: what to do (Subject), how far it got
// (Status, Notification) and how it failed (Fail).
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/gofmt.h"

namespace nubrix::distribution {

enum Action : uint8_t {
  ActionDownload = 1,
  ActionCheck = 2,
  ActionUpdate = 3,
  ActionRemove = 4,
};

struct Subject {
  uint8_t Action = 0;
  uint16_t Pid = 0;
  std::string Location;   // install folder
  std::string CurrentId;  // build installed now; empty for a first download
  std::string TargetId;   // build wanted

  // The record form logs use: {1 5 /games/x  b2}
  std::string GoString() const {
    return GoValueString(FmtArg(FmtRecord{{Action, Pid, Location, CurrentId, TargetId}}));
  }
  friend bool operator==(const Subject&, const Subject&) = default;
};

struct Status {
  float Progress = 0;  // fraction done, 0..1
  int ETA = 0;         // seconds left
  int Speed = 0;       // bytes per second
  friend bool operator==(const Status&, const Status&) = default;
};

struct Notification {
  distribution::Subject Subject;
  distribution::Status Status;
};

struct Fail {
  distribution::Subject Subject;
  nubrix::Error Error;  // a CancelError when the task was cancelled
};

}  // namespace nubrix::distribution
