// The game life cycle as a table: every transition of a game's state, the
// task each one requests and the code the service gets, row by row as the
// transition list reads; then every request in every state it must ignore,
// and discovery's replacements.
#include "app/game_lifecycle.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace nubrix::app {
namespace {

using S = GameState;
using K = GameEventKind;
using A = TaskAction;

// The test of ignored requests walks this list, so a state added to GameState is not covered there
// until it is listed here.
const std::vector<S> kAllStates = {S::kNone,      S::kChecking, S::kDownloading, S::kIncomplete, S::kInstalled,
                                   S::kUpdateAvailable, S::kUpdating, S::kRemoving, S::kRunning, S::kNeedsCheck};

// The fields after `to` default to no effect. Rows are filled by position, so a field added in the
// middle shifts the ones after it, and a row may have to write a default such as
// Target::kServiceBuild just to reach a later field.
struct Row {
  const char* what;
  std::vector<S> from;
  GameEvent event;
  bool launch_waits = false;  // the slot holds a launch of the game
  bool current = false;       // the installed build is the known service build
  // What must follow.
  S to;
  std::optional<A> task = std::nullopt;
  Target target = Target::kServiceBuild;
  std::string_view message = "";
  SlotOp slot = SlotOp::kKeep;
  // Set when the step itself starts the launch, as for a request on a current build;
  // launch_waiting is set instead when a finished check or update takes a waiting launch from the
  // slot.
  bool launch = false;
  bool launch_waiting = false;
};

GameEvent Ev(K kind) { return GameEvent{kind}; }
GameEvent Done(A a) { return GameEvent{K::kTaskDone, a}; }
// A cancelled task ends without a message, while the same task failing by itself sends its fail_
// code. The flag can also change the next state: a cancelled update returns to kUpdateAvailable, a
// failed one goes on to kChecking.
GameEvent Fail(A a, bool cancelled) { return GameEvent{K::kTaskFailed, a, cancelled}; }
// Marks the event, not the record, as current. The row for launching a current build leaves the
// record's flag false and still expects kRunning: the event's flag decides a launch, the record's
// flag decides where a cancelled check ends.
GameEvent Exec(bool current) {
  GameEvent e{K::kExecRequest};
  e.current = current;
  return e;
}

TEST(GameLifecycle, EveryTransitionOfTheTable) {
  // One launch traced through the rows: Exec(false) in kInstalled puts it in the slot and requests
  // kUpdate. If the update fails, the game moves to kChecking and the slot is kept; once that
  // check is done, the slot is taken and launch_waiting is set. A cancelled update, or a check
  // that fails or is cancelled, drops the launch.
  const Row rows[] = {
      {"download request", {S::kNone, S::kIncomplete}, Ev(K::kDownloadRequest), false, false, S::kDownloading,
       A::kDownload},
      {"download done", {S::kDownloading}, Done(A::kDownload), false, false, S::kInstalled},
      {"download failed", {S::kDownloading}, Fail(A::kDownload, false), false, false, S::kIncomplete, {},
       Target::kServiceBuild, "fail_download_game"},
      {"download cancelled", {S::kDownloading}, Fail(A::kDownload, true), false, false, S::kIncomplete},
      {"check request", {S::kInstalled, S::kUpdateAvailable, S::kNeedsCheck}, Ev(K::kCheckRequest), false, false,
       S::kChecking, A::kCheck},
      {"check done", {S::kChecking}, Done(A::kCheck), false, false, S::kInstalled},
      {"check done, a launch waits", {S::kChecking}, Done(A::kCheck), true, false, S::kInstalled, {},
       Target::kServiceBuild, "", SlotOp::kTake, false, true},
      {"check cancelled, current build", {S::kChecking}, Fail(A::kCheck, true), false, true, S::kInstalled, {},
       Target::kServiceBuild, "", SlotOp::kDrop},
      {"check failed", {S::kChecking}, Fail(A::kCheck, false), false, true, S::kNeedsCheck, {}, Target::kServiceBuild,
       "fail_check_game_files", SlotOp::kDrop},
      {"check cancelled, outdated build", {S::kChecking}, Fail(A::kCheck, true), false, false, S::kNeedsCheck, {},
       Target::kServiceBuild, "", SlotOp::kDrop},
      {"update request", {S::kUpdateAvailable}, Ev(K::kUpdateRequest), false, false, S::kUpdating, A::kUpdate,
       Target::kKnownBuild},
      {"launch, newer build on the service", {S::kInstalled}, Exec(false), false, false, S::kUpdating, A::kUpdate,
       Target::kServiceBuild, "", SlotOp::kPut},
      {"update done", {S::kUpdating}, Done(A::kUpdate), false, false, S::kInstalled},
      {"update done, a launch waits", {S::kUpdating}, Done(A::kUpdate), true, false, S::kInstalled, {},
       Target::kServiceBuild, "", SlotOp::kTake, false, true},
      {"update cancelled", {S::kUpdating}, Fail(A::kUpdate, true), true, false, S::kUpdateAvailable, {},
       Target::kServiceBuild, "", SlotOp::kDrop},
      // The waiting launch stays for the repair check.
      {"update failed", {S::kUpdating}, Fail(A::kUpdate, false), true, false, S::kChecking, A::kCheck,
       Target::kFailedTarget, "fail_update_game"},
      {"remove request", {S::kIncomplete, S::kInstalled, S::kUpdateAvailable, S::kNeedsCheck}, Ev(K::kRemoveRequest),
       false, false, S::kRemoving, A::kRemove, Target::kInstalled},
      {"remove done", {S::kRemoving}, Done(A::kRemove), false, false, S::kNone},
      {"remove failed", {S::kRemoving}, Fail(A::kRemove, false), false, false, S::kNeedsCheck, {},
       Target::kServiceBuild, "fail_remove_game"},
      {"remove cancelled", {S::kRemoving}, Fail(A::kRemove, true), false, false, S::kNeedsCheck},
      {"launch of a current build", {S::kInstalled}, Exec(true), false, false, S::kRunning, {}, Target::kServiceBuild,
       "", SlotOp::kKeep, true},
      {"launcher done", {S::kRunning}, Ev(K::kLauncherDone), false, false, S::kInstalled},
  };
  for (const Row& r : rows) {
    for (S from : r.from) {
      SCOPED_TRACE(std::string(r.what) + " from " + std::to_string(static_cast<int>(from)));
      // GameRecord takes current before launch_waits, the reverse of their order in Row. Both are
      // bool, so swapping them would compile without complaint.
      const GameEffects e = StepGame(GameRecord{true, from, r.current, r.launch_waits}, r.event);
      EXPECT_EQ(e.ignored, "");
      EXPECT_EQ(e.state, r.to);
      EXPECT_TRUE(e.report) << "every change is reported";
      EXPECT_EQ(e.task, r.task);
      // A row without a task carries a target only as a filler, so it is not compared.
      if (r.task) {
        EXPECT_EQ(e.target, r.target);
      }
      // No row of this table stops a running task; the requests that do so leave the state alone
      // and have their own test.
      EXPECT_EQ(e.cancel, std::nullopt);
      EXPECT_EQ(e.message, r.message);
      EXPECT_EQ(e.slot, r.slot);
      EXPECT_EQ(e.launch, r.launch);
      EXPECT_EQ(e.launch_waiting, r.launch_waiting);
    }
  }
  // A game the table does not know can only be downloaded.
  const GameEffects fresh = StepGame(GameRecord{}, Ev(K::kDownloadRequest));
  EXPECT_EQ(fresh.state, S::kDownloading);
  EXPECT_EQ(fresh.task, A::kDownload);
}

// A finished download runs the install hook but does not register the game; a finished check or
// update registers it and leaves the hook alone. All three adopt the target and save the info, and
// a removal does neither.
TEST(GameLifecycle, CompletedTasksKeepTheGamesFilesAndRegistryInStep) {
  const GameEffects download = StepGame(GameRecord{true, S::kDownloading}, Done(A::kDownload));
  EXPECT_TRUE(download.adopt_target && download.save_info && download.install_hook && download.downloaded);
  EXPECT_FALSE(download.register_game || download.unregister_game || download.forget_location);
  for (A a : {A::kCheck, A::kUpdate}) {
    const GameEffects e = StepGame(GameRecord{true, S::kChecking}, Done(a));
    EXPECT_TRUE(e.adopt_target && e.save_info && e.register_game);
    EXPECT_FALSE(e.install_hook || e.downloaded || e.unregister_game);
  }
  const GameEffects remove = StepGame(GameRecord{true, S::kRemoving}, Done(A::kRemove));
  EXPECT_TRUE(remove.unregister_game && remove.forget_location);
  EXPECT_FALSE(remove.adopt_target || remove.save_info || remove.register_game);
}

// Pause and the cancels only ask the distribution to stop; the state
// follows with the task's failure.
TEST(GameLifecycle, PauseAndCancelsAskForTheTasksEnd) {
  const std::tuple<K, S, A> cases[] = {{K::kPauseRequest, S::kDownloading, A::kDownload},
                                       {K::kCancelCheckRequest, S::kChecking, A::kCheck},
                                       {K::kCancelUpdateRequest, S::kUpdating, A::kUpdate}};
  for (auto [kind, state, action] : cases) {
    const GameEffects e = StepGame(GameRecord{true, state}, Ev(kind));
    // For a pause, the step names kDownload as the task to stop and sets no state; the move to
    // kIncomplete comes when that task reports a cancelled failure.
    EXPECT_EQ(e.cancel, action);
    EXPECT_EQ(e.state, std::nullopt);
    EXPECT_FALSE(e.report);
    EXPECT_EQ(e.ignored, "");
  }
}

// A request that does not match its state is ignored without a reply, and
// says why; only these states admit each request.
TEST(GameLifecycle, RequestsOutsideTheirStatesAreIgnoredWithAReason) {
  // Each set must be complete, since the loop below expects a refusal in every other state of
  // kAllStates. The sets must also agree with the `from` lists of the transition table.
  const std::map<K, std::set<S>> admitted = {
      {K::kDownloadRequest, {S::kNone, S::kIncomplete}},
      {K::kPauseRequest, {S::kDownloading}},
      {K::kExecRequest, {S::kInstalled}},
      {K::kLauncherDone, {S::kRunning}},
      {K::kCheckRequest, {S::kInstalled, S::kUpdateAvailable, S::kNeedsCheck}},
      {K::kCancelCheckRequest, {S::kChecking}},
      {K::kUpdateRequest, {S::kUpdateAvailable}},
      {K::kCancelUpdateRequest, {S::kUpdating}},
      {K::kRemoveRequest, {S::kIncomplete, S::kInstalled, S::kUpdateAvailable, S::kNeedsCheck}},
  };
  for (const auto& [kind, states] : admitted) {
    for (S s : kAllStates) {
      SCOPED_TRACE("request " + std::to_string(static_cast<int>(kind)) + " in state " +
                   std::to_string(static_cast<int>(s)));
      const GameRecord g{true, s};
      EXPECT_EQ(Admits(g, kind), states.contains(s));
      if (states.contains(s)) continue;
      const GameEffects e = StepGame(g, Ev(kind));
      EXPECT_NE(e.ignored, "");
      EXPECT_EQ(e.state, std::nullopt);
      EXPECT_FALSE(e.report || e.task || e.cancel || e.launch);
      EXPECT_EQ(e.message, "");
    }
    // A download request is left out because an unknown game accepts it: from a default record it
    // leads to kDownloading.
    if (kind != K::kDownloadRequest) {
      EXPECT_NE(StepGame(GameRecord{}, Ev(kind)).ignored, "") << "unknown game";
    }
  }
  // Results of a game the table does not know change nothing.
  EXPECT_NE(StepGame(GameRecord{}, Done(A::kDownload)).ignored, "");
  EXPECT_NE(StepGame(GameRecord{}, Fail(A::kCheck, false)).ignored, "");
}

// The cases of the frame and the service link: discovery replaces a known
// game only when it repairs it; a found installed game is registered and its
// shortcuts refreshed; the launcher's failure is a message, its state comes
// with done.
TEST(GameLifecycle, DiscoveryAndTheLaunchersFailure) {
  struct Case {
    bool known;
    S known_state, found;
    bool stored, registered;
  };
  // A known game gives way only from kIncomplete or kNeedsCheck, and only to a better find:
  // kNeedsCheck yields to kUpdateAvailable but not to kIncomplete. Storing does not imply
  // registering: an unknown game found kIncomplete is stored but not registered.
  const Case cases[] = {
      {false, S::kNone, S::kInstalled, true, true},   {false, S::kNone, S::kIncomplete, true, false},
      {true, S::kIncomplete, S::kInstalled, true, true}, {true, S::kNeedsCheck, S::kUpdateAvailable, true, true},
      {true, S::kNeedsCheck, S::kIncomplete, false, false}, {true, S::kInstalled, S::kUpdateAvailable, false, false},
      {true, S::kDownloading, S::kInstalled, false, false},
  };
  for (const Case& c : cases) {
    GameEvent ev{K::kFound};
    ev.found = c.found;
    const GameEffects e = StepGame(GameRecord{c.known, c.known_state}, ev);
    EXPECT_EQ(e.store_found, c.stored) << static_cast<int>(c.known_state) << "->" << static_cast<int>(c.found);
    EXPECT_EQ(e.register_game && e.refresh_hook, c.registered);
    EXPECT_FALSE(e.report) << "discovery sends no state report";
  }
  const GameEffects fail = StepGame(GameRecord{true, S::kRunning}, Ev(K::kLauncherFail));
  EXPECT_EQ(fail.message, "fail_launch_game");
  EXPECT_EQ(fail.state, std::nullopt);
}

TEST(GameLifecycle, NumbersFromOutsideAreCheckedBeforeTheyBecomeStates) {
  // The cast back must give the same number, so the enumerators' values are tied to these codes
  // and renumbering one breaks the match. The gap at 4 and 5 is refused like numbers beyond either
  // end.
  for (int code : {0, 1, 2, 3, 6, 7, 8, 9, 10, 11}) EXPECT_EQ(static_cast<int>(*GameStateOf(code)), code);
  for (int code : {-1, 4, 5, 12, 255}) EXPECT_FALSE(GameStateOf(code)) << code;
  // Only 1 to 4 name a task; 0 is refused, so a zeroed byte does not pass for an action.
  for (uint8_t a : {1, 2, 3, 4}) EXPECT_TRUE(TaskActionOf(a));
  for (uint8_t a : {0, 5}) EXPECT_FALSE(TaskActionOf(a));
}

}  // namespace
}  // namespace nubrix::app
