#include "app/game_lifecycle.h"

#include <initializer_list>

namespace nubrix::app {

namespace {

using S = GameState;
using K = GameEventKind;

bool In(S s, std::initializer_list<S> states) {
  for (S x : states) {
    if (s == x) return true;
  }
  return false;
}

GameEffects Ignored(std::string_view why) {
  GameEffects e;
  e.ignored = why;
  return e;
}

// A new state, reported.
GameEffects To(S state) {
  GameEffects e;
  e.state = state;
  e.report = true;
  return e;
}

GameEffects TaskTo(S state, TaskAction task, Target target) {
  GameEffects e = To(state);
  e.task = task;
  e.target = target;
  return e;
}

GameEffects Cancel(TaskAction action) {
  GameEffects e;
  e.cancel = action;
  return e;
}

GameEffects Done(const GameRecord& g, TaskAction action) {
  switch (action) {
    case TaskAction::kDownload: {
      GameEffects e = To(S::kInstalled);
      e.adopt_target = true;
      e.save_info = true;
      e.install_hook = true;
      e.downloaded = true;
      return e;
    }
    case TaskAction::kCheck:
    case TaskAction::kUpdate: {
      GameEffects e = To(S::kInstalled);
      e.adopt_target = true;
      e.save_info = true;
      e.register_game = true;
      if (g.launch_waits) {
        e.slot = SlotOp::kTake;
        e.launch_waiting = true;
      }
      return e;
    }
    case TaskAction::kRemove: {
      GameEffects e = To(S::kNone);
      e.unregister_game = true;
      e.forget_location = true;
      return e;
    }
  }
  return Ignored("an unknown action");
}

GameEffects Failed(const GameRecord& g, TaskAction action, bool cancelled) {
  switch (action) {
    case TaskAction::kDownload: {
      GameEffects e = To(S::kIncomplete);
      if (!cancelled) e.message = "fail_download_game";
      return e;
    }
    case TaskAction::kCheck: {
      // A check cancelled on the current build leaves it as it was; any
      // other end leaves a build nobody vouches for.
      GameEffects e = To(cancelled && g.current ? S::kInstalled : S::kNeedsCheck);
      if (!cancelled) e.message = "fail_check_game_files";
      e.slot = SlotOp::kDrop;
      return e;
    }
    case TaskAction::kUpdate: {
      if (cancelled) {
        GameEffects e = To(S::kUpdateAvailable);
        e.slot = SlotOp::kDrop;
        return e;
      }
      // Repairs towards the build the update aimed at; a waiting launch
      // starts when that check is done.
      GameEffects e = TaskTo(S::kChecking, TaskAction::kCheck, Target::kFailedTarget);
      e.message = "fail_update_game";
      return e;
    }
    case TaskAction::kRemove: {
      GameEffects e = To(S::kNeedsCheck);
      if (!cancelled) e.message = "fail_remove_game";
      return e;
    }
  }
  return Ignored("an unknown action");
}

GameEffects Found(const GameRecord& g, S found) {
  if (g.known) {
    const bool repaired = In(g.state, {S::kIncomplete, S::kNeedsCheck}) && In(found, {S::kInstalled, S::kUpdateAvailable});
    if (!repaired) return Ignored("the game is known");
  }
  GameEffects e;
  e.store_found = true;
  if (In(found, {S::kInstalled, S::kUpdateAvailable})) {
    e.register_game = true;
    e.refresh_hook = true;
  }
  return e;
}

}  // namespace

std::optional<GameState> GameStateOf(int code) {
  switch (code) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
      return static_cast<GameState>(code);
    default:
      return std::nullopt;
  }
}

std::optional<TaskAction> TaskActionOf(uint8_t code) {
  if (code < 1 || code > 4) return std::nullopt;
  return static_cast<TaskAction>(code);
}

bool Admits(const GameRecord& g, GameEventKind kind) {
  switch (kind) {
    case K::kDownloadRequest:
      return !g.known || In(g.state, {S::kNone, S::kIncomplete});
    case K::kPauseRequest:
      return g.known && g.state == S::kDownloading;
    case K::kExecRequest:
      return g.known && g.state == S::kInstalled;
    case K::kLauncherDone:
      return g.known && g.state == S::kRunning;
    case K::kCheckRequest:
      return g.known && In(g.state, {S::kInstalled, S::kUpdateAvailable, S::kNeedsCheck});
    case K::kCancelCheckRequest:
      return g.known && g.state == S::kChecking;
    case K::kUpdateRequest:
      return g.known && g.state == S::kUpdateAvailable;
    case K::kCancelUpdateRequest:
      return g.known && g.state == S::kUpdating;
    case K::kRemoveRequest:
      return g.known && In(g.state, {S::kIncomplete, S::kInstalled, S::kUpdateAvailable, S::kNeedsCheck});
    case K::kLauncherFail:
    case K::kFound:
      return true;
    case K::kTaskDone:
    case K::kTaskFailed:
      return g.known;
  }
  return false;
}

GameEffects StepGame(const GameRecord& g, const GameEvent& ev) {
  if (!Admits(g, ev.kind)) {
    switch (ev.kind) {
      case K::kTaskDone:
      case K::kTaskFailed:
        return Ignored("a result of an unknown game");
      case K::kDownloadRequest:
        return Ignored("the game has a build or a task");
      default:
        return Ignored(g.known ? "the game's state does not allow it" : "an unknown game");
    }
  }
  switch (ev.kind) {
    case K::kDownloadRequest:
      return TaskTo(S::kDownloading, TaskAction::kDownload, Target::kServiceBuild);
    case K::kPauseRequest:
      return Cancel(TaskAction::kDownload);
    case K::kExecRequest: {
      if (ev.current) {
        GameEffects e = To(S::kRunning);
        e.launch = true;
        return e;
      }
      // The service has a newer build: update first, then launch.
      GameEffects e = TaskTo(S::kUpdating, TaskAction::kUpdate, Target::kServiceBuild);
      e.slot = SlotOp::kPut;
      return e;
    }
    case K::kLauncherDone:
      return To(S::kInstalled);
    case K::kLauncherFail: {
      // The state follows with the launcher's done.
      GameEffects e;
      e.message = "fail_launch_game";
      return e;
    }
    case K::kCheckRequest:
      return TaskTo(S::kChecking, TaskAction::kCheck, Target::kServiceBuild);
    case K::kCancelCheckRequest:
      return Cancel(TaskAction::kCheck);
    case K::kUpdateRequest:
      return TaskTo(S::kUpdating, TaskAction::kUpdate, Target::kKnownBuild);
    case K::kCancelUpdateRequest:
      return Cancel(TaskAction::kUpdate);
    case K::kRemoveRequest:
      return TaskTo(S::kRemoving, TaskAction::kRemove, Target::kInstalled);
    case K::kTaskDone:
      return Done(g, ev.action);
    case K::kTaskFailed:
      return Failed(g, ev.action, ev.cancelled);
    case K::kFound:
      return Found(g, ev.found);
  }
  return Ignored("an unknown event");
}

}  // namespace nubrix::app
