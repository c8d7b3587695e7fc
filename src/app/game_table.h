// The manager loop's table of games (Pid to Info) and the launch slot that
// holds one launch until its game's update is done. Both belong to the
// manager task alone, so neither locks.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "game/descriptor/records.h"

namespace nubrix::app {

// The state report sent to the service: Pid to game state.
using StateReport = std::map<uint16_t, game::State>;

class GameTable {
 public:
  // The known game of `pid`, or null.
  game::Info* Find(uint16_t pid);
  // Stores (or replaces) the game under its Pid.
  game::Info& Put(game::Info info);
  // The states of one game (pid != 0, when known) or of every game (pid 0).
  StateReport Report(uint16_t pid) const;
  // Some game is handed to the launcher.
  bool AnyRunning() const;
  const std::map<uint16_t, game::Info>& games() const { return games_; }

 private:
  std::map<uint16_t, game::Info> games_;
};

// A state change: the task figures belong to the state that ends.
void SetState(game::Info& info, int state);

// Room for one launch waiting for its game's update.
class LaunchSlot {
 public:
  // Stores `req`; a launch already waiting is replaced (the newer request is
  // what the player asked for last).
  void Put(game::LaunchRequest req) { slot_ = std::move(req); }
  // The waiting launch of `pid`, taken out; a launch of another game stays.
  std::optional<game::LaunchRequest> Take(uint16_t pid);
  bool empty() const { return !slot_.has_value(); }
  // A launch of `pid` waits.
  bool Holds(uint16_t pid) const { return slot_ && slot_->Pid == pid; }

 private:
  std::optional<game::LaunchRequest> slot_;
};

}  // namespace nubrix::app
