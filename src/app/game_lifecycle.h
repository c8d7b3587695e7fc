// A game's life cycle as one pure function: from what the loop knows of a
// game and one event (a request of the service, a task's or the launcher's
// result, a discovery), to the game's next state and the effects the loop
// then carries out (a state report, an error code for the service, a task
// to request or cancel, the launch slot, a launch, the registry). It does
// no I/O and reads no clock: the handlers decode an event, fetch what it
// needs, step, and apply the effects.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace nubrix::app {

// The state numbers the service shows the player; 4 and 5 are never set.
enum class GameState : int {
  kNone = 0,
  kChecking = 1,
  kDownloading = 2,
  kIncomplete = 3,
  kInstalled = 6,
  kUpdateAvailable = 7,
  kUpdating = 8,
  kRemoving = 9,
  kRunning = 10,
  kNeedsCheck = 11,
};

// The distribution's actions, as a task's Subject carries them.
enum class TaskAction : uint8_t {
  kDownload = 1,
  kCheck = 2,
  kUpdate = 3,
  kRemove = 4,
};

// A state number from outside (a record, discovery), if it is one.
std::optional<GameState> GameStateOf(int code);
std::optional<TaskAction> TaskActionOf(uint8_t code);

// What the step needs to know of a game.
struct GameRecord {
  bool known = false;  // in the game table
  GameState state = GameState::kNone;
  // The installed build is the service's build the loop knows of
  // (`CurrentId` equals the descriptor's install id).
  bool current = false;
  // The launch slot holds a launch of this game.
  bool launch_waits = false;
};

enum class GameEventKind {
  kDownloadRequest,  // after its descriptor arrived
  kPauseRequest,
  kExecRequest,  // after its descriptor arrived; `current` as below
  kLauncherDone,
  kLauncherFail,
  kCheckRequest,  // after its descriptor arrived
  kCancelCheckRequest,
  kUpdateRequest,
  kCancelUpdateRequest,
  kRemoveRequest,
  kTaskDone,    // `action`
  kTaskFailed,  // `action`, `cancelled`
  kFound,       // discovery found the game in `found`
};

struct GameEvent {
  GameEventKind kind;
  TaskAction action = TaskAction::kDownload;
  bool cancelled = false;
  // kExecRequest: the service's build is the one installed.
  bool current = false;
  GameState found = GameState::kNone;
};

// The build a requested task aims at.
enum class Target {
  kServiceBuild,  // the descriptor just fetched
  kKnownBuild,    // the descriptor the game table holds
  kInstalled,     // the installed build (`CurrentId`)
  kFailedTarget,  // the target of the task that just failed
};

enum class SlotOp {
  kKeep,
  kPut,   // the launch at hand waits for its update
  kTake,  // the waiting launch of this game starts
  kDrop,  // the waiting launch of this game is forgotten
};

struct GameEffects {
  // Why nothing happens, for a debug line; empty when something does.
  std::string_view ignored;
  // The new state (task figures reset); none: unchanged.
  std::optional<GameState> state;
  bool report = false;  // a state report after the change
  std::optional<TaskAction> task;
  Target target = Target::kServiceBuild;
  std::optional<TaskAction> cancel;
  std::string_view message;  // an error code for the service; empty: none
  SlotOp slot = SlotOp::kKeep;
  bool launch = false;  // the launch at hand starts (state 10 and a report)
  // The slot's launch starts after the state above was reported: state
  // 10 and a second report.
  bool launch_waiting = false;
  // After a completed download, check or update: the task's target is the
  // installed build now.
  bool adopt_target = false;
  // After a completed task: the game's descriptor into its folder, the
  // registry, the install hook and the downloaded-game reminder.
  bool save_info = false;
  bool register_game = false;
  bool unregister_game = false;
  bool install_hook = false;
  bool downloaded = false;
  // After a completed remove: the folder and the build are forgotten.
  bool forget_location = false;
  // kFound: the found game replaces the known one; its shortcuts are
  // refreshed.
  bool store_found = false;
  bool refresh_hook = false;
};

// The one transition function. Pure: same record and event, same effects.
GameEffects StepGame(const GameRecord& game, const GameEvent& event);

// Whether a request of `kind` does anything for the game in its state; the
// loop asks before it fetches a descriptor for it.
bool Admits(const GameRecord& game, GameEventKind kind);

}  // namespace nubrix::app
