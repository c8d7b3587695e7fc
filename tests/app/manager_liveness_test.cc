// The manager loop never waits on a descriptor fetch: while one is held (a
// slow service), the link's state, the service's other requests and the
// other games' work go on; a result the game has moved past is dropped; and
// a command that finds its queue full is counted, not lost without a trace.
#include "manager_harness.h"

#include <algorithm>

namespace nubrix::app::testing {
namespace {

using distribution::ActionDownload;
using distribution::ActionRemove;

class ManagerLiveness : public ManagerHarness {
 protected:
  // A download of a game the service has, its descriptor fetch held.
  void HoldADownload(uint16_t pid) {
    Serve(Descriptor(pid, "b1"));
    HoldFetches();
    Send(t::handler::kRequestDownload, game::DownloadRequest{pid, "en_US"}, "handler");
    AwaitFetchesStarted(1);
  }
  // Every value the tray was told, in order.
  std::vector<bool> TrayStates() {
    std::vector<bool> out;
    while (auto got = tray_conn_.TryPop()) out.push_back(got->Data);
    return out;
  }
  int ConnectorStarts() {
    int n = 0;
    while (connector_start_.TryPop()) ++n;
    return n;
  }
};

// The link flaps while a fetch is held: the loop follows it, and the tray
// ends on the link's last state; a loss always asks the connector to dial
// again, so the agent cannot stay offline.
TEST_F(ManagerLiveness, TheLinkIsFollowedWhileADescriptorFetchIsHeld) {
  struct Case {
    std::vector<bool> states;
    bool asks_redial;
  };
  const Case cases[] = {
      {{true, false}, true},
      {{false, true}, false},  // the down may be replaced by the up: no redial needed then
      {{true, false, true, false}, true},
  };
  Start();
  HoldADownload(5);
  for (const Case& c : cases) {
    for (bool up : c.states) Send(t::connector::kState, up, "connector");
    SettleLoop();
    const std::vector<bool> tray = TrayStates();
    ASSERT_FALSE(tray.empty());
    EXPECT_EQ(tray.back(), c.states.back());
    const int starts = ConnectorStarts();
    if (c.asks_redial) {
      EXPECT_GE(starts, 1);
    }
    // Every down the loop saw asked for a redial, and only those.
    EXPECT_EQ(starts, std::count(tray.begin(), tray.end(), false));
  }
  // The held work goes on when the service answers.
  ReleaseFetches();
  EXPECT_EQ(Next(tasks_).Action, ActionDownload);
  EXPECT_EQ(NextStateCode(5), game::kStateDownloading);
}

TEST_F(ManagerLiveness, InfoRequestsAndOtherGamesAreServedWhileAFetchIsHeld) {
  Start();
  Install(7, "b1");
  HoldADownload(5);
  for (int i = 0; i < 40; ++i) Send(t::handler::kRequestInfo, uint16_t{7}, "handler");
  for (int i = 0; i < 40; ++i) {
    StateReport r = Next(info_);
    ASSERT_EQ(r.size(), 1u) << "answer " << i;
    EXPECT_EQ(r[7].state, game::kStateInstalled);
  }
  // Work that needs no descriptor starts at once.
  Send(t::handler::kRequestRemove, uint16_t{7}, "handler");
  EXPECT_EQ(Next(tasks_).Action, ActionRemove);
  EXPECT_EQ(NextStateCode(7), game::kStateRemoving);
  EXPECT_EQ(queues_.handlerRequestInfo.Dropped(), 0u);
  ReleaseFetches();
  EXPECT_EQ(Next(tasks_).Pid, 5);
}

// A result that arrives after its game moved on is dropped: the newer
// request wins, a remove or pause ends the waiting work.
TEST_F(ManagerLiveness, AResultTheGameHasMovedPastIsDropped) {
  Start();
  const fs::path dir = Install(7, "b1");
  Serve(Descriptor(7, "b1"));
  HoldFetches();
  // A launch waits for its descriptor; the player removes the game.
  game::ExecRequest exec;
  exec.Pid = 7;
  Send(t::handler::kRequestExec, exec, "handler");
  AwaitFetchesStarted(1);
  Send(t::handler::kRequestRemove, uint16_t{7}, "handler");
  EXPECT_EQ(Next(tasks_).Action, ActionRemove);
  EXPECT_EQ(NextStateCode(7), game::kStateRemoving);

  // Two downloads of one new game: only the second goes on.
  Serve(Descriptor(5, "b1"));
  Send(t::handler::kRequestDownload, game::DownloadRequest{5, "en_US"}, "handler");
  Send(t::handler::kRequestDownload, game::DownloadRequest{5, "en_US"}, "handler");
  // A paused download of a third never starts.
  Serve(Descriptor(6, "b1"));
  Send(t::handler::kRequestDownload, game::DownloadRequest{6, "en_US"}, "handler");
  // The loop serves its queues in turn: each settle lets it take at least
  // one more download, so three cover them, and the pause comes after.
  for (int i = 0; i < 3; ++i) SettleLoop();
  Send(t::handler::kRequestPause, uint16_t{6}, "handler");
  SettleLoop();
  ReleaseFetches();
  Settle();
  std::vector<Subject> started;
  while (auto got = tasks_.TryPop()) started.push_back(got->Data);
  EXPECT_EQ(started, (std::vector<Subject>{{ActionDownload, 5, (games_dir_ / "game5").string(), "", "b1"}}));
  EXPECT_TRUE(Quiet(launches_)) << "the launch of a game being removed";
  EXPECT_TRUE(Quiet(messages_));
}

// What a command queue cannot hold is counted: sent before the loop runs,
// 300 stop requests (each answered with a request to the launcher) fill
// the queue's room and the rest are counted as dropped; each one is either
// answered or counted.
TEST_F(ManagerLiveness, CommandsBeyondTheQueuesRoomAreCounted) {
  constexpr size_t kSent = 300;
  for (size_t i = 0; i < kSent; ++i) Send(t::handler::kRequestStop, uint16_t{1}, "handler");
  Flush();
  const uint64_t dropped = queues_.handlerRequestStop.Dropped(t::handler::kRequestStop);
  EXPECT_EQ(dropped, kSent - kManagerWorkQueueCapacity);
  Start();
  for (size_t i = 0; i < kManagerWorkQueueCapacity; ++i) ASSERT_EQ(Next(stops_), 1) << "answer " << i;
  Settle();
  EXPECT_TRUE(stopped_.empty()) << "more answers than room";
  EXPECT_EQ(queues_.handlerRequestStop.Dropped(), dropped);
}

class ManagerLivenessTestBranch : public ManagerLiveness {
 protected:
  ManagerLivenessTestBranch() { branch_ = "test"; }
  // One tick of the ticker, taken by the loop (which may not have run its
  // jobs yet).
  void TickTaken() {
    ASSERT_TRUE(clock_->WaitForSleepers(1));
    const int64_t woken = clock_->Wakeups();
    clock_->Advance(60s);
    ASSERT_TRUE(clock_->WaitForWakeups(woken + 1));
    ASSERT_TRUE(clock_->WaitForSleepers(1));
    SettleLoop();
  }
};

// The desktop's screen saver may be slow to answer: the loop asks it on a
// task and goes on; the ticks that come meanwhile run in order once it
// answers, so no job is lost or moved.
TEST_F(ManagerLivenessTestBranch, ASlowScreenSaverHoldsNoEventAndNoTick) {
  Start();
  Install(7, "b1");
  for (int tick = 1; tick <= 9; ++tick) TickTaken();  // no job asks before the 10th
  {
    std::lock_guard lk(mu_);
    EXPECT_EQ(saver_asks_, 0);
    hold_saver_ = true;
  }
  TickTaken();  // 10: the reminder asks
  TickTaken();  // 11: waits for the same answer
  // The loop serves events meanwhile.
  Send(t::handler::kRequestInfo, uint16_t{7}, "handler");
  EXPECT_EQ(Next(info_)[7].state, game::kStateInstalled);
  EXPECT_FALSE(pings_.TryPop()) << "the ping ran before its tick's answer";
  {
    // The question runs on a task, which may start after the answer above.
    std::unique_lock lk(mu_);
    ASSERT_TRUE(fetch_cv_.wait_for(lk, kWait, [&] { return saver_asks_ >= 1; })) << "the reminder never asked";
    EXPECT_EQ(saver_asks_, 1) << "one question at a time";
    hold_saver_ = false;
    fetch_cv_.notify_all();
  }
  Next(pings_);  // tick 11's job, after tick 10's reminder
  Settle();
  std::lock_guard lk(mu_);
  EXPECT_EQ(saver_asks_, 1);
}

}  // namespace
}  // namespace nubrix::app::testing
