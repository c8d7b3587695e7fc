// The manager loop's timer, start action and the requests that do not come
// from the service: tray, other instances, windows, banners, telemetry and
// the self-update trigger.
#include "manager_harness.h"

#include "game/registry/game_registry.h"

namespace nubrix::app::testing {
namespace {

// The tick (1-based) at which each job runs first and second, one job per
// tick, nothing running and no screen saver.
TEST(TimerJobs, JobsRunAtTheirTicks) {
  struct Case {
    const char* branch;
    int64_t update, remind, ping;  // first runs
    int64_t update2, remind2, ping2;
  };
  const Case cases[] = {
      {"test", 9, 10, 11, 18, 20, 21},
      {"pr", 1334, 1440, 1441, 2668, 2880, 2881},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.branch);
    TimerJobs jobs(TimerIntervals::ForBranch(c.branch));
    std::map<TimerJob, std::vector<int64_t>> runs;
    for (int64_t tick = 1; tick <= c.ping2; ++tick) {
      TimerJob job = jobs.Tick([] { return false; }, [] { return false; });
      if (job != TimerJob::kNone) runs[job].push_back(tick);
    }
    EXPECT_EQ(runs[TimerJob::kSelfUpdate].size() >= 2 ? runs[TimerJob::kSelfUpdate][1] : 0, c.update2);
    EXPECT_EQ(runs[TimerJob::kSelfUpdate].front(), c.update);
    EXPECT_EQ(runs[TimerJob::kNotifyGameDownloaded], (std::vector<int64_t>{c.remind, c.remind2}));
    EXPECT_EQ(runs[TimerJob::kKorvexPing], (std::vector<int64_t>{c.ping, c.ping2}));
  }
}

// The loop asks the screen saver before a tick, off its own task, exactly
// when the tick will ask: whatever the saver and the games do.
TEST(TimerJobs, TheScreenSaverIsForeseenExactlyWhenATickAsks) {
  TimerJobs jobs(TimerIntervals::ForBranch("test"));
  for (int t = 1; t <= 200; ++t) {
    const bool saver = (t / 7) % 2 == 1;
    const bool game = (t / 11) % 3 == 1;
    const bool foreseen = jobs.NextTickAsksScreenSaver();
    bool asked = false;
    jobs.Tick([&] { return asked = true, saver; }, [&] { return game; });
    EXPECT_EQ(foreseen, asked) << "tick " << t;
  }
}

TEST(TimerJobs, ConditionsHoldJobsBackAndAreAskedOnlyWhenNeeded) {
  TimerJobs jobs(TimerIntervals::ForBranch("test"));
  int saver_asked = 0, game_asked = 0;
  bool saver = false, game = false;
  auto tick = [&] {
    return jobs.Tick([&] { return ++saver_asked, saver; }, [&] { return ++game_asked, game; });
  };
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(tick(), TimerJob::kNone);
  EXPECT_EQ(saver_asked + game_asked, 0) << "asked before any job was due";

  // A running game holds all three back; the first free tick runs the
  // reminder, then the ping, then the update check.
  game = true;
  for (int i = 9; i <= 15; ++i) EXPECT_EQ(tick(), TimerJob::kNone);
  game = false;
  EXPECT_EQ(tick(), TimerJob::kNotifyGameDownloaded);
  EXPECT_EQ(tick(), TimerJob::kKorvexPing);
  EXPECT_EQ(tick(), TimerJob::kSelfUpdate);

  // A screen saver holds the reminder and the ping, not the update check.
  saver = true;
  int64_t t = 18;
  TimerJob job = TimerJob::kNone;
  while (job == TimerJob::kNone) job = (++t, tick());
  EXPECT_EQ(job, TimerJob::kSelfUpdate);
  EXPECT_EQ(t, 27);
  for (++t; t <= 40; ++t) EXPECT_NE(tick(), TimerJob::kNotifyGameDownloaded);
  saver = false;
  EXPECT_EQ(tick(), TimerJob::kNotifyGameDownloaded);

  // Each condition is asked at most once per tick.
  saver_asked = game_asked = 0;
  EXPECT_EQ(tick(), TimerJob::kKorvexPing);
  EXPECT_LE(saver_asked, 1);
  EXPECT_LE(game_asked, 1);
}

class ManagerUser : public ManagerHarness {
 protected:
  // One tick of the ticker, handled by the loop before this returns.
  void Tick() {
    ASSERT_TRUE(clock_->WaitForSleepers(1));
    const int64_t woken = clock_->Wakeups();
    clock_->Advance(60s);
    // The ticker has offered the tick and sleeps again.
    ASSERT_TRUE(clock_->WaitForWakeups(woken + 1));
    ASSERT_TRUE(clock_->WaitForSleepers(1));
    Settle();
  }
  void Ready() {
    Authorize();
    Signal(t::game::kSearchDone, "game");
    Settle();
  }
};

class ManagerUserTestBranch : public ManagerUser {
 protected:
  ManagerUserTestBranch() { branch_ = "test"; }
};

TEST_F(ManagerUserTestBranch, TimerDrivenByTheClock) {
  Start();
  Install(3, "b1");
  ASSERT_FALSE(game::SetGameDownloadTime(3, *clock_));
  Ready();
  EXPECT_EQ(Next(downloaded_).size(), 1u) << "the start action reminds once";
  for (int tick = 1; tick <= 8; ++tick) Tick();
  EXPECT_EQ(update_checks_.load(), 0);
  Tick();  // 9
  ASSERT_TRUE(EventuallyTrue([&] { return update_checks_.load() == 1; }));
  EXPECT_TRUE(Quiet(downloaded_));
  Tick();  // 10
  EXPECT_EQ(Next(downloaded_).count(3), 1u);
  EXPECT_TRUE(Quiet(pings_));
  Tick();  // 11
  Next(pings_);
  EXPECT_EQ(update_checks_.load(), 1);
}

TEST_F(ManagerUserTestBranch, UpdateOffIsLoggedInsteadOfChecked) {
  Start({.open_play = false, .update_flag = "off"});
  for (int tick = 1; tick <= 9; ++tick) Tick();
  Settle();
  EXPECT_EQ(update_checks_.load(), 0);
}

TEST_F(ManagerUser, StartActionWaitsForIdentityAndDiscovery) {
  struct Case {
    const char* name;
    ManagerStart start;
    std::vector<std::string> urls;
    bool download;
  };
  const std::string aid = "12345678-9abc-def0-0102-030405060708";
  const Case cases[] = {
      {"plain start", {.open_play = true}, {"https://play.test/?ap=" + aid + "&reason=start"}, false},
      {"silent", {.open_play = false}, {}, false},
      {"launch", {.open_play = true, .launch_game = 5}, {"https://play.test/?ap=" + aid + "&pid=5&reason=start"}, false},
      {"download", {.open_play = true, .download_game = 5}, {"https://play.test/?ap=" + aid + "&pid=5&reason=start"},
       true},
      {"silent download", {.open_play = false, .download_game = 5}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Serve(Descriptor(5, "b1"));
    Start(c.start);
    // Discovery has ended but the identity is all zero.
    auth::State zero;
    Send(t::authenticator::kState, zero, "authenticator");
    Signal(t::game::kSearchDone, "game");
    Settle();
    EXPECT_TRUE(Urls().empty());
    EXPECT_TRUE(Quiet(tasks_));
    Authorize();
    Settle();
    Send(t::connector::kState, true, "connector");
    EXPECT_TRUE(Next(tray_conn_));
    Settle();
    EXPECT_EQ(Urls(), c.urls);
    if (c.download) {
      EXPECT_EQ(Next(tasks_).Pid, 5);
    }
    // The link coming back does not repeat anything.
    Send(t::connector::kState, false, "connector");
    Next(connector_start_);
    EXPECT_FALSE(Next(tray_conn_));
    Send(t::connector::kState, true, "connector");
    EXPECT_TRUE(Next(tray_conn_));
    Settle();
    EXPECT_EQ(Urls(), c.urls);
    EXPECT_TRUE(Quiet(tasks_));
  }
}

TEST_F(ManagerUser, RequestsOfOtherInstancesAndTheTray) {
  Start();
  // Before authorisation the play entry shows the error page.
  Signal(t::tray::kRequestPlay, "tray");
  Settle();
  EXPECT_EQ(Urls(), std::vector<std::string>{"https://play.test/?error=no-auth"});
  Ready();
  Next(handler_uuid_);
  Signal(t::ap_protocol::kRequestActivateUi, "ap-protocol");
  Settle();
  EXPECT_EQ(Urls().back(), "https://play.test/?ap=12345678-9abc-def0-0102-030405060708&reason=ap-protocol");
  Send(t::ap_protocol::kRequestLaunchGame, uint16_t{8}, "ap-protocol");
  Settle();
  EXPECT_EQ(Urls().back(), "https://play.test/?ap=12345678-9abc-def0-0102-030405060708&pid=8&reason=start");

  platform::RequestLinkAccount link{42, {}};
  link.Token[0] = 0xab;
  Send(t::ap_protocol::kRequestLinkAccount, link, "ap-protocol");
  auth::CheckLinkAccountRequest check = Next(check_link_);
  EXPECT_EQ(check.Uid, 42u);
  EXPECT_EQ(check.Token, link.Token);

  // Stop and open-location go out whatever the state.
  Install(9, "b1");
  Send(t::handler::kRequestOpenLocation, uint16_t{9}, "handler");
  Send(t::handler::kRequestStop, uint16_t{77}, "handler");
  Settle();
  EXPECT_EQ(stopped_, std::vector<uint16_t>{77});
  std::lock_guard lk(mu_);
  EXPECT_EQ(folders_, std::vector<std::string>{(games_dir_ / "game9").string()});
}

TEST_F(ManagerUser, QuitRequestsReachTheSignalQueueOnce) {
  Start();
  Signal(t::tray::kRequestQuit, "tray");
  Signal(t::authenticator::kRequestQuit, "authenticator");
  Signal(t::ap_protocol::kRequestQuit, "ap-protocol");
  Settle();
  ASSERT_EQ(signals_->size(), 1u) << "a full queue means a quit is on its way";
  EXPECT_EQ(*signals_->TryPop(), kInterruptSignal);
}

TEST_F(ManagerUser, SelfUpdateThatStartedQuits) {
  Start();
  Signal(t::handler::kSelfUpdate, "handler");
  ASSERT_TRUE(EventuallyTrue([&] { return update_checks_.load() == 1; }));
  Settle();
  EXPECT_EQ(signals_->size(), 0u) << "no update found: the agent stays";
  update_starts_ = true;
  Send(t::tray::kRequest, 3, "tray");
  ASSERT_TRUE(EventuallyTrue([&] { return signals_->size() == 1; }));
  EXPECT_EQ(update_checks_.load(), 2);
}

TEST_F(ManagerUser, SettingsWindowStoresTheChoices) {
  Start();
  // Cancelled: the same values stored again, nothing else.
  Send(t::tray::kRequest, 1, "tray");
  EXPECT_EQ(Next(tray_done_), 1);
  Settle();
  {
    std::lock_guard lk(ui_.mu);
    ASSERT_TRUE(ui_.opened_with);
    EXPECT_EQ(ui_.opened_with->GamesDir, games_dir_.string());
    EXPECT_EQ(ui_.opened_with->Version, "5.2.3");
    EXPECT_FALSE(ui_.opened_with->Locales.empty());
    EXPECT_EQ(ui_.settings_client, "gui-settings");
    SettingsData choice = *ui_.opened_with;
    choice.GamesDir = (games_dir_ / "elsewhere").string();
    choice.AutoStart = true;
    choice.Locale = "de_DE";
    choice.KorvexSettings = korvex::FilterParams{true, false, true};
    ui_.settings_choice = choice;
  }
  {
    std::lock_guard lk(mu_);
    EXPECT_TRUE(searches_.empty());
    EXPECT_TRUE(auto_run_.empty());
  }
  EXPECT_TRUE(Quiet(korvex_settings_));

  Send(t::tray::kRequest, 1, "tray");
  // The tray hears of the closed window only once everything is stored, so
  // a window it lets the user open next shows the new values.
  EXPECT_EQ(Next(tray_done_), 1);
  EXPECT_TRUE(Next(korvex_settings_).DisableNotifications);
  EXPECT_EQ(settings_->GetGamesDir(), (games_dir_ / "elsewhere").string());
  EXPECT_EQ(settings_->GetLocale(), "de_DE");
  EXPECT_TRUE(settings_->AutoStart());
  std::lock_guard lk(mu_);
  EXPECT_EQ(searches_, std::vector<std::string>{"game"});
  EXPECT_EQ(auto_run_, std::vector<bool>{true});
}

TEST_F(ManagerUser, AccountsWindowAndLinkConfirmation) {
  Start();
  Send(t::tray::kRequest, 2, "tray");
  EXPECT_EQ(Next(tray_done_), 2);
  auth::LinkAccountRequest req{42, "tok", "alice"};
  Send(t::authenticator::kRequestConfirmLinkAccount, req, "authenticator");
  ASSERT_TRUE(EventuallyTrue([&] {
    std::lock_guard lk(ui_.mu);
    return ui_.confirms.size() == 1;
  }));
  EXPECT_TRUE(Quiet(link_)) << "the user said no";
  ui_.confirm_answer = true;
  Send(t::authenticator::kRequestConfirmLinkAccount, req, "authenticator");
  auth::LinkAccountRequest linked = Next(link_);
  EXPECT_EQ(linked.Uid, 42u);
  EXPECT_EQ(linked.Token, "tok");
  std::lock_guard lk(ui_.mu);
  EXPECT_EQ(ui_.accounts_client, "gui-accounts");
  EXPECT_NE(ui_.confirms[0].find("alice"), std::string::npos);
}

TEST_F(ManagerUser, BannersAndToasts) {
  Start();
  // Three toasts, the second fails: one view, the third never shown.
  {
    std::lock_guard lk(ui_.mu);
    ui_.failing_toasts = {"two"};
  }
  Send(t::korvex::kShowToastBanners,
       std::vector<korvex::ToastBanner>{{"v1", "", "", "one"}, {"v2", "", "", "two"}, {"v3", "", "", "three"}},
       "korvex");
  EXPECT_EQ(Next(views_), "v1");
  // The toasts' task runs beside the loop: it has tried the second before
  // the failing one changes.
  ASSERT_TRUE(EventuallyTrue([&] {
    std::lock_guard lk(ui_.mu);
    return ui_.toasts.size() == 2;
  }));
  EXPECT_TRUE(Quiet(views_));

  // Downloaded-game banners fall back to the tray with the game's title.
  Install(4, "b1");
  {
    std::lock_guard lk(ui_.mu);
    ui_.failing_toasts = {"d1"};
  }
  Send(t::korvex::kShowGameDownloadedBanners,
       std::vector<korvex::GameDownloadedBanner>{{"w1", "", "", "d1", 4, ""}, {"w2", "", "", "d2", 4, ""}}, "korvex");
  EXPECT_NE(Next(tray_notify_).find("Game 4 title"), std::string::npos);
  EXPECT_EQ(Next(views_), "w2");

  // A window banner closes any other window first.
  Send(t::korvex::kShowWindowBanners, std::vector<korvex::WindowBanner>{{"b", "", ""}}, "korvex");
  event::ClientId closing = Next(banner_close_);
  ASSERT_TRUE(EventuallyTrue([&] {
    std::lock_guard lk(ui_.mu);
    return ui_.window_banners.size() == 1;
  }));
  {
    std::lock_guard lk(ui_.mu);
    EXPECT_EQ(ui_.banner_client, closing);
  }
  // ...but never over a running game.
  Serve(Descriptor(4, "b1"));
  Send(t::handler::kRequestExec, game::ExecRequest{4, {.Pid = 4}}, "handler");
  Next(launches_);
  Send(t::korvex::kShowWindowBanners, std::vector<korvex::WindowBanner>{{"b", "", ""}}, "korvex");
  EXPECT_TRUE(Quiet(banner_close_));
  std::lock_guard lk(ui_.mu);
  EXPECT_EQ(ui_.window_banners.size(), 1u);
}

TEST_F(ManagerUser, TelemetryOpensOnlyWellFormedWebLinks) {
  Start();
  const char* messages[] = {
      "not json",
      R"({"action":"open_url","data":"https://x.test/"})",
      R"({"action":"other","data":{"url":"https://x.test/other"}})",
      R"({"action":"open_url","data":{"url":42}})",
      R"({"action":"open_url","data":{"url":"https://x.test/ok","extra":{"a":"b"}}})",
  };
  for (const char* m : messages) {
    Send(t::metrics::kReceived, std::string(m), "metrics");
    Settle();  // one at a time: the queue has room for one
  }
  EXPECT_EQ(Urls(), std::vector<std::string>{"https://x.test/ok"});
}

TEST_F(ManagerUser, InfoRequestsAndDiscoveredGames) {
  Start();
  // Nothing known: nothing reported.
  Send(t::handler::kRequestInfo, uint16_t{0}, "handler");
  EXPECT_TRUE(Quiet(info_));
  // Found as "needs check", then from its folder as installed: installed.
  Install(11, "b1", game::kStateNeedsCheck);
  Install(11, "b1", game::kStateInstalled);
  // Found installed, then as "needs check": stays installed.
  Install(12, "b1", game::kStateInstalled);
  Install(12, "b1", game::kStateNeedsCheck);
  Send(t::handler::kRequestInfo, uint16_t{0}, "handler");
  EXPECT_EQ(Next(info_), (StateReport{{11, State{game::kStateInstalled}}, {12, State{game::kStateInstalled}}}));
  Send(t::handler::kRequestInfo, uint16_t{12}, "handler");
  EXPECT_EQ(Next(info_), (StateReport{{12, State{game::kStateInstalled}}}));
  Send(t::handler::kRequestInfo, uint16_t{13}, "handler");
  EXPECT_TRUE(Quiet(info_));

  // Launch information answers every request.
  Serve(Descriptor(12, "b1"));
  struct Case {
    uint16_t pid;
    std::string locale, region;
    const char* code;  // null: labels answered
    std::vector<std::string> labels;
  };
  Install(14, "b1", game::kStateIncomplete);
  const Case cases[] = {
      {13, "de_DE", "eu", "not_found_game", {}},
      {14, "de_DE", "eu", "not_installed_game", {}},
      {11, "de_DE", "eu", "fail_download_game_config", {}},
      {12, "de_DE", "eu", nullptr, {"eu", "main"}},
      {12, "de_DE", "us", nullptr, {"main"}},
  };
  for (const Case& c : cases) {
    Send(t::handler::kRequestLaunchInfo, ws::LaunchInfoRequest{c.pid, c.locale, c.region}, "handler");
    if (c.code) {
      EXPECT_EQ(NextError(c.pid), c.code);
    } else {
      ws::LaunchInfoResponse r = Next(launch_info_);
      EXPECT_EQ(r.Pid, c.pid);
      EXPECT_EQ(r.Region, c.region);
      EXPECT_EQ(r.Labels, c.labels);
    }
  }
}

}  // namespace
}  // namespace nubrix::app::testing
