// The manager loop's game work: every command's state transition, the
// distribution and launcher requests it makes, the launch slot, and the
// error codes the service receives.
#include "manager_harness.h"

#include <fstream>

#include "base/error.h"
#include "game/registry/game_registry.h"
#include "platform/registry/setting_storage.h"

namespace nubrix::app::testing {
namespace {

using distribution::ActionCheck;
using distribution::ActionDownload;
using distribution::ActionRemove;
using distribution::ActionUpdate;

class ManagerGameWork : public ManagerHarness {};

// An ordinary failure, as opposed to MakeCancelError(), which the loop handles differently. Its
// text is expected back in the Raw field of the message to the service.
Error Failed() { return Error("disk on fire"); }

TEST_F(ManagerGameWork, DownloadOfANewGameCreatesItsFolderAndEndsInstalled) {
  Start();
  Serve(Descriptor(5, "b1"));
  Send(t::handler::kRequestDownload, game::DownloadRequest{5, "de_DE"}, "handler");
  const fs::path dir = games_dir_ / "game5";
  Subject task = Next(tasks_);
  // The fourth field is the installed build, empty for a new game, and the fifth the build to
  // reach. The folder name comes from Descriptor(), which uses "game" and the pid when given none.
  EXPECT_EQ(task, (Subject{ActionDownload, 5, dir.string(), "", "b1"}));
  EXPECT_EQ(NextStateCode(5), game::kStateDownloading);
  {
    // The fetch callback appends to fetched_ under mu_ and may run on another thread.
    std::lock_guard lk(mu_);
    ASSERT_EQ(fetched_.size(), 1u);
    // "pr" is the harness's branch, "windows" and "386" its os and arch ids. The value after r= is
    // left unchecked.
    EXPECT_TRUE(fetched_[0].starts_with("https://dl.test/distr/5/pr/windows-386.json?r=")) << fetched_[0];
  }
  // The descriptor is there before the task starts, without a build id.
  EXPECT_EQ(ReadInfo(dir).install.id, "");
  EXPECT_EQ(ReadInfo(dir).install.directory, "game5");

  // Units change on the way to the report: the fraction 0.25 becomes 25, the speed 2500000 becomes
  // 2500, and 40 passes through unchanged.
  Send(t::distribution::kStatus, distribution::Notification{task, {0.25f, 40, 2500000}}, "distribution");
  EXPECT_EQ(NextState(5), (State{game::kStateDownloading, 25, 40, 2500}));

  Send(t::distribution::kDone, task, "distribution");
  // The progress numbers go back to zero along with the state change.
  EXPECT_EQ(NextState(5), (State{game::kStateInstalled, 0, 0, 0}));
  EXPECT_EQ(Next(downloaded_), (std::map<uint16_t, int64_t>{{5, 0}}));
  EXPECT_EQ(ReadInfo(dir).install.id, "b1");
  // Registered, with its download time for the downloaded-game reminder.
  clock_->Advance(30s);
  // Age is measured on the fake clock, so it is exactly the 30 seconds advanced above.
  EXPECT_EQ(game::GetGameDownloadedAgo(5, *clock_).seconds, 30);

  // Installed: another download request is ignored without a reply.
  Send(t::handler::kRequestDownload, game::DownloadRequest{5, "de_DE"}, "handler");
  EXPECT_TRUE(Quiet(tasks_));
  EXPECT_TRUE(Quiet(messages_));
}

TEST_F(ManagerGameWork, PausedAndFailedDownloadsEndIncompleteAndResumeIntoTheirFolder) {
  Start();
  Serve(Descriptor(5, "b1"));
  Send(t::handler::kRequestDownload, game::DownloadRequest{5, "en_US"}, "handler");
  Subject task = Next(tasks_);
  EXPECT_EQ(NextStateCode(5), game::kStateDownloading);

  Send(t::handler::kRequestPause, uint16_t{5}, "handler");
  // A cancel request names just the action and the pid; folder and builds stay empty.
  EXPECT_EQ(Next(cancels_), (Subject{ActionDownload, 5, "", "", ""}));
  // A pause ends on the same topic as a failure. The kind of error tells them apart, here and for
  // updates, checks and removals.
  Send(t::distribution::kFail, distribution::Fail{task, MakeCancelError()}, "distribution");
  EXPECT_EQ(NextStateCode(5), game::kStateIncomplete);
  EXPECT_TRUE(Quiet(messages_)) << "a pause is no failure";

  // Resumes from the folder's descriptor.
  Send(t::handler::kRequestDownload, game::DownloadRequest{5, "en_US"}, "handler");
  // The resumed task equals the first one: same folder, same target, and still no installed build,
  // because the descriptor gets its build id when the download is done.
  EXPECT_EQ(Next(tasks_), task);
  EXPECT_EQ(NextStateCode(5), game::kStateDownloading);
  Send(t::distribution::kFail, distribution::Fail{task, Failed()}, "distribution");
  EXPECT_EQ(NextStateCode(5), game::kStateIncomplete);
  EXPECT_EQ(NextError(5), "fail_download_game");

  // A pause outside a download does nothing.
  Send(t::handler::kRequestPause, uint16_t{5}, "handler");
  // The game is incomplete at this point, so there is no download to cancel.
  EXPECT_TRUE(Quiet(cancels_));
}

TEST_F(ManagerGameWork, LaunchOfACurrentGameRunsItAndReturnsToInstalled) {
  Start();
  const fs::path dir = Install(7, "b1");
  Serve(Descriptor(7, "b1"));
  game::ExecRequest exec{7, {.Locale = "de_DE", .Sid = "s1", .Pid = 7, .Region = "eu"}};
  Send(t::handler::kRequestExec, exec, "handler");
  game::LaunchRequest launch = Next(launches_);
  EXPECT_EQ(launch.Pid, 7);
  // Locale de_DE in region eu fits both variants of Descriptor(). "eu" is listed before the
  // catch-all "main" and is the one chosen.
  EXPECT_EQ(launch.Config.label, "eu");
  EXPECT_EQ(launch.Args.Branch, "pr");
  EXPECT_EQ(launch.Args.Sid, "s1");
  EXPECT_EQ(launch.Location, dir.string());
  EXPECT_EQ(launch.DistributiveId, "b1");
  EXPECT_EQ(NextStateCode(7), game::kStateRunning);

  // Running: a second launch is ignored; the launcher's failure is reported,
  // its end returns the game to installed.
  Send(t::handler::kRequestExec, exec, "handler");
  EXPECT_TRUE(Quiet(launches_));
  Send(t::launcher::kFail, game::LaunchFail{7, Error("pre-fail-5")}, "launcher");
  ws::Message fail = Next(messages_);
  EXPECT_EQ(fail.Code, "fail_launch_game");
  EXPECT_EQ(fail.Raw, "pre-fail-5");
  Send(t::launcher::kDone, uint16_t{7}, "launcher");
  EXPECT_EQ(NextStateCode(7), game::kStateInstalled);
}

TEST_F(ManagerGameWork, LaunchOfAnOutdatedGameUpdatesFirstThenStarts) {
  Start();
  const fs::path dir = Install(7, "b1");
  Serve(Descriptor(7, "b2"));
  Send(t::handler::kRequestExec, game::ExecRequest{7, {.Locale = "en_US", .Pid = 7}}, "handler");
  Subject update = Next(tasks_);
  // The service offers b2 while b1 is installed, so the launch request turns into an update task
  // from b1 to b2.
  EXPECT_EQ(update, (Subject{ActionUpdate, 7, dir.string(), "b1", "b2"}));
  EXPECT_EQ(NextStateCode(7), game::kStateUpdating);
  // The launch waits in the loop until the update is done.
  EXPECT_TRUE(Quiet(launches_));

  Send(t::distribution::kDone, update, "distribution");
  // One finished update yields two reports in this order: installed first, then running, as the
  // waiting launch starts without a new request.
  EXPECT_EQ(NextStateCode(7), game::kStateInstalled);
  EXPECT_EQ(NextStateCode(7), game::kStateRunning);
  game::LaunchRequest launch = Next(launches_);
  // Locale en_US does not fit the "eu" variant, which leaves "main".
  EXPECT_EQ(launch.Config.label, "main");
  EXPECT_EQ(launch.DistributiveId, "b2");
  EXPECT_EQ(ReadInfo(dir).install.id, "b2");
}

TEST_F(ManagerGameWork, FailedUpdateChecksTowardsItsTargetAndTheWaitingLaunchSurvives) {
  Start();
  const fs::path dir = Install(7, "b1");
  Serve(Descriptor(7, "b2"));
  Send(t::handler::kRequestExec, game::ExecRequest{7, {.Locale = "en_US", .Pid = 7}}, "handler");
  Subject update = Next(tasks_);
  EXPECT_EQ(NextStateCode(7), game::kStateUpdating);

  Send(t::distribution::kFail, distribution::Fail{update, Failed()}, "distribution");
  // The check aims at b2, the target of the failed update, and not at the installed b1. Finishing
  // it therefore completes the update, and the launch below starts b2.
  EXPECT_EQ(Next(tasks_), (Subject{ActionCheck, 7, dir.string(), "b1", "b2"}));
  EXPECT_EQ(NextStateCode(7), game::kStateChecking);
  // The failure is reported although the loop goes on by itself with the check.
  ws::Message m = Next(messages_);
  EXPECT_EQ(m.Code, "fail_update_game");
  EXPECT_EQ(m.Raw, "disk on fire");

  Send(t::distribution::kDone, Subject{ActionCheck, 7, dir.string(), "b1", "b2"}, "distribution");
  EXPECT_EQ(NextStateCode(7), game::kStateInstalled);
  EXPECT_EQ(NextStateCode(7), game::kStateRunning);
  EXPECT_EQ(Next(launches_).DistributiveId, "b2");
}

TEST_F(ManagerGameWork, CancelledUpdateDropsTheWaitingLaunch) {
  Start();
  const fs::path dir = Install(7, "b1");
  Serve(Descriptor(7, "b2"));
  Send(t::handler::kRequestExec, game::ExecRequest{7, {.Locale = "en_US", .Pid = 7}}, "handler");
  Subject update = Next(tasks_);
  EXPECT_EQ(NextStateCode(7), game::kStateUpdating);
  Send(t::handler::kRequestCancelUpdate, uint16_t{7}, "handler");
  EXPECT_EQ(Next(cancels_), (Subject{ActionUpdate, 7, "", "", ""}));
  Send(t::distribution::kFail, distribution::Fail{update, MakeCancelError()}, "distribution");
  // Unlike a failed update, a cancelled one starts no check and returns the game to the state
  // where an update can be requested.
  EXPECT_EQ(NextStateCode(7), game::kStateUpdateAvailable);
  EXPECT_TRUE(Quiet(messages_));

  // The update the service asks for later completes without a launch.
  Send(t::handler::kRequestUpdate, uint16_t{7}, "handler");
  EXPECT_EQ(Next(tasks_), (Subject{ActionUpdate, 7, dir.string(), "b1", "b2"}));
  EXPECT_EQ(NextStateCode(7), game::kStateUpdating);
  // The earlier subject can be sent again, since the second task was just found to have the same
  // fields.
  Send(t::distribution::kDone, update, "distribution");
  EXPECT_EQ(NextStateCode(7), game::kStateInstalled);
  EXPECT_TRUE(Quiet(launches_));
  // A launch left over from before the cancel would show up here as a report of the running state.
  EXPECT_TRUE(Quiet(info_));
}

TEST_F(ManagerGameWork, CheckEndsByItsResult) {
  struct Case {
    const char* name;
    std::string service_build;  // the build the check aims at
    bool cancelled;
    int end_state;
    const char* code;  // null: no message
  };
  // After a cancel the target build decides: with b1 installed, a check aimed at b1 ends
  // installed, while one aimed at b2 ends needing a check.
  const Case cases[] = {
      {"done", "b1", false, game::kStateInstalled, nullptr},
      {"failed", "b1", false, game::kStateNeedsCheck, "fail_check_game_files"},
      {"cancelled on the current build", "b1", true, game::kStateInstalled, nullptr},
      {"cancelled on an outdated build", "b2", true, game::kStateNeedsCheck, nullptr},
  };
  Start();
  // Each row gets its own pid, 21 to 24, so no state carries over from the row before.
  uint16_t pid = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++pid;
    const fs::path dir = Install(pid, "b1", game::kStateNeedsCheck);
    Serve(Descriptor(pid, c.service_build));
    Send(t::handler::kRequestCheck, pid, "handler");
    Subject check = Next(tasks_);
    EXPECT_EQ(check, (Subject{ActionCheck, pid, dir.string(), "b1", c.service_build}));
    EXPECT_EQ(NextStateCode(pid), game::kStateChecking);
    // Sent in every row, including "done" and "failed": asking for a cancel does not settle the
    // outcome. The result that comes back does, so a check that finishes anyway counts as
    // finished.
    Send(t::handler::kRequestCancelCheck, pid, "handler");
    EXPECT_EQ(Next(cancels_), (Subject{ActionCheck, pid, "", "", ""}));
    if (std::string(c.name) == "done") {
      Send(t::distribution::kDone, check, "distribution");
    } else {
      Send(t::distribution::kFail, distribution::Fail{check, c.cancelled ? MakeCancelError() : Failed()},
           "distribution");
    }
    EXPECT_EQ(NextStateCode(pid), c.end_state);
    if (c.code) {
      EXPECT_EQ(NextError(pid), c.code);
    }
    // Finds messages in rows that expect none, and a second message in the row that has read its
    // one.
    EXPECT_TRUE(Quiet(messages_));
  }
}

TEST_F(ManagerGameWork, RemovalLeavesAnEntryInStateNone) {
  Start();
  const fs::path dir = Install(9, "b1");
  // Install() announces the game as found by discovery, which records no download time.
  ASSERT_FALSE(game::GetGameDownloadedAgo(9, *clock_).found);
  Send(t::handler::kRequestRemove, uint16_t{9}, "handler");
  Subject remove = Next(tasks_);
  // A removal has no build to reach, and both build fields carry the installed one.
  EXPECT_EQ(remove, (Subject{ActionRemove, 9, dir.string(), "b1", "b1"}));
  EXPECT_EQ(NextStateCode(9), game::kStateRemoving);
  Send(t::distribution::kDone, remove, "distribution");
  EXPECT_EQ(NextState(9), State{});
  // Unregistered.
  auto [location, err] = platform::SettingStorage(game::GameKeyPath(9)).GetStringValue("InstallLocation");
  // A missing value may come back as an error or as an empty string; both count as unregistered.
  EXPECT_TRUE(err || location.empty());

  // The request names no particular game, and the reply still lists pid 9 with a default state, so
  // the entry outlives the removal.
  Send(t::handler::kRequestInfo, uint16_t{0}, "handler");
  EXPECT_EQ(Next(info_), (StateReport{{9, State{}}}));
  Send(t::handler::kRequestOpenLocation, uint16_t{9}, "handler");
  // The request must have been handled before an empty list proves anything. The lock is taken
  // afterwards because the loop's callbacks need mu_ too, and holding it while settling could
  // block them.
  Settle();
  std::lock_guard lk(mu_);
  EXPECT_TRUE(folders_.empty()) << "a removed game has no folder";
}

TEST_F(ManagerGameWork, FailedOrCancelledRemovalNeedsACheck) {
  Start();
  for (bool cancelled : {false, true}) {
    const uint16_t pid = cancelled ? 31 : 30;
    // Starts from a state other than needs-check, so the final state has to come from the ended
    // removal. It does not return to the earlier one, whether the removal failed or was cancelled.
    Install(pid, "b1", game::kStateUpdateAvailable);
    Send(t::handler::kRequestRemove, pid, "handler");
    Subject remove = Next(tasks_);
    EXPECT_EQ(NextStateCode(pid), game::kStateRemoving);
    Send(t::distribution::kFail, distribution::Fail{remove, cancelled ? MakeCancelError() : Failed()}, "distribution");
    // A cancelled removal sends no message, which the Quiet check below confirms.
    if (!cancelled) {
      EXPECT_EQ(NextError(pid), "fail_remove_game");
    }
    EXPECT_EQ(NextStateCode(pid), game::kStateNeedsCheck);
    EXPECT_TRUE(Quiet(messages_));
  }
}

TEST_F(ManagerGameWork, RequestsInTheWrongStateAreIgnoredWithoutReply) {
  Start();
  Install(40, "b1", game::kStateUpdateAvailable);
  Install(41, "b1", game::kStateIncomplete);
  // Both games also have a descriptor on the service, so a failed fetch cannot be what stops their
  // requests. The numbers in the remarks below are the state codes that a request needs.
  Serve(Descriptor(40, "b2"));
  Serve(Descriptor(41, "b1"));
  Send(t::handler::kRequestExec, game::ExecRequest{40, {.Pid = 40}}, "handler");  // needs 6
  Send(t::handler::kRequestExec, game::ExecRequest{99, {.Pid = 99}}, "handler");  // unknown
  Send(t::handler::kRequestCheck, uint16_t{41}, "handler");                        // needs 6, 7 or 11
  Send(t::handler::kRequestUpdate, uint16_t{41}, "handler");                       // needs 7
  Send(t::handler::kRequestCancelCheck, uint16_t{40}, "handler");                  // needs 1
  Send(t::handler::kRequestCancelUpdate, uint16_t{40}, "handler");                 // needs 8
  Send(t::handler::kRequestRemove, uint16_t{99}, "handler");
  Send(t::launcher::kDone, uint16_t{40}, "launcher");  // needs 10
  Settle();
  EXPECT_TRUE(Quiet(tasks_));
  EXPECT_TRUE(Quiet(cancels_));
  EXPECT_TRUE(Quiet(launches_));
  // Holds for the setup as well: a game found by discovery causes no state report of its own.
  EXPECT_TRUE(Quiet(info_));
  EXPECT_TRUE(Quiet(messages_));
}

TEST_F(ManagerGameWork, FailuresBeforeAnyTaskAreReportedWithTheirCodes) {
  Start();
  // Pid 50 is installed but not yet served, so its launch and check fail at the fetch, as the
  // download of the unknown pid 60 does.
  const fs::path installed = Install(50, "b1");
  // No descriptor on the service.
  Send(t::handler::kRequestDownload, game::DownloadRequest{60, "en_US"}, "handler");
  EXPECT_EQ(NextError(60), "fail_download_game_config");
  Send(t::handler::kRequestExec, game::ExecRequest{50, {.Pid = 50}}, "handler");
  EXPECT_EQ(NextError(50), "fail_download_game_config");
  Send(t::handler::kRequestCheck, uint16_t{50}, "handler");
  EXPECT_EQ(NextError(50), "fail_download_game_config");

  // A launch no variant fits.
  game::DistributiveConfig d = Descriptor(50, "b1");
  // The list is present but empty, so the fetch succeeds and the choice of a variant fails.
  d.launch = std::vector<game::LaunchConfig>{};
  Serve(d);
  Send(t::handler::kRequestExec, game::ExecRequest{50, {.Pid = 50}}, "handler");
  EXPECT_EQ(NextError(50), "not_found_game_launch_config");

  // The folder's descriptor is unreadable.
  Serve(Descriptor(50, "b1"));
  // The service has a complete descriptor again, so the missing file in the game's folder is the
  // one thing left to fail.
  fs::remove(installed / game::kInfoFileName);
  Send(t::handler::kRequestExec, game::ExecRequest{50, {.Pid = 50}}, "handler");
  EXPECT_EQ(NextError(50), "fail_load_game_config");
  Send(t::handler::kRequestCheck, uint16_t{50}, "handler");
  EXPECT_EQ(NextError(50), "fail_load_game_config");

  // A folder name from the service that would leave the games folder.
  Serve(Descriptor(61, "b1", ".."));
  Send(t::handler::kRequestDownload, game::DownloadRequest{61, "en_US"}, "handler");
  EXPECT_EQ(NextError(61), "fail_create_game_dir");
  // A games folder that cannot hold the game's folder.
  std::ofstream(games_dir_ / "game62") << "a file where the folder goes";
  Serve(Descriptor(62, "b1"));
  Send(t::handler::kRequestDownload, game::DownloadRequest{62, "en_US"}, "handler");
  EXPECT_EQ(NextError(62), "fail_create_game_dir");
  // A descriptor that names another game.
  game::DistributiveConfig other = Descriptor(64, "b1");
  Serve(other);
  {
    std::lock_guard lk(mu_);
    // Serve() files a descriptor under its own pid, 64. Storing it under 63 by hand makes the
    // fetch for 63 succeed with a descriptor of the wrong game, which is reported with the same
    // code as a failed fetch.
    service_[63] = other;
  }
  Send(t::handler::kRequestDownload, game::DownloadRequest{63, "en_US"}, "handler");
  EXPECT_EQ(NextError(63), "fail_download_game_config");
  EXPECT_TRUE(Quiet(tasks_));
  // None of these failures changes a game's state, so no report was published.
  EXPECT_TRUE(Quiet(info_));
}

TEST_F(ManagerGameWork, TwoGamesWorkSideBySide) {
  Start();
  Serve(Descriptor(1, "a1"));
  Serve(Descriptor(2, "b1"));
  Send(t::handler::kRequestDownload, game::DownloadRequest{1, "en_US"}, "handler");
  Send(t::handler::kRequestDownload, game::DownloadRequest{2, "en_US"}, "handler");
  Subject first = Next(tasks_);
  Subject second = Next(tasks_);
  // Compared as a set, because the two tasks may arrive in either order.
  EXPECT_EQ(std::set<uint16_t>({first.Pid, second.Pid}), std::set<uint16_t>({1, 2}));
  // Drops the two reports of the downloads starting, so that the loop below reads just the final
  // ones.
  Next(info_);
  Next(info_);
  // Both results arrive together; neither is lost.
  Send(t::distribution::kDone, second, "distribution");
  Send(t::distribution::kDone, first, "distribution");
  StateReport ends;
  for (int i = 0; i < 2; ++i) {
    // Merges the reports by pid, which makes their order irrelevant. A lost result would leave
    // Next() waiting until it times out.
    for (auto& [pid, s] : Next(info_)) ends[pid] = s;
  }
  EXPECT_EQ(ends, (StateReport{{1, State{game::kStateInstalled}}, {2, State{game::kStateInstalled}}}));
}

}  // namespace
}  // namespace nubrix::app::testing
