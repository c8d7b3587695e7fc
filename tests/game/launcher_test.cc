#include "game/launcher/launcher.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "game/descriptor/game_config.h"
#include "game/launcher/launch_args.h"
#include "platform/shell.h"
#include "../event/raw_client.h"
#include "../net/log_capture.h"
#include "../pack/content_test_package.h"
#include "../platform/platform_test_env.h"

extern char** environ;

namespace nubrix::game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pack::testing::ReadFile;
using pack::testing::TempDir;
using pack::testing::WriteFile;
using Strings = std::vector<std::string>;

constexpr uint16_t kPid = 5;

// A clock whose sleeps wait for the test: each Sleep announces its length
// and returns when the test releases it, so the hand-over rules test
// without real waiting.
class StepClock : public Clock {
 public:
  TimePoint Now() override { return TimePoint(std::chrono::seconds(1700000000)); }
  bool Sleep(Duration d, std::stop_token st) override {
    asked_->TryPush(d);
    return go_->Pop(st).has_value();
  }
  // The length of the next sleep the launcher enters (0 when none comes).
  Duration NextSleep() { return asked_->PopFor(30s, {}).value_or(Duration(0)); }
  void Release() { go_->TryPush(true); }

 private:
  ChanPtr<Duration> asked_ = MakeChan<Duration>(64);
  ChanPtr<bool> go_ = MakeChan<bool>(64);
};

bool Eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 3000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(game_.path() / "bin");
    for (const std::string& name : {std::string("launcher"), std::string("pre"), std::string("post"), tracked_}) {
      fs::copy_file(GAME_TEST_PROGRAM, game_.path() / "bin" / name);
    }
    // The programs the launcher starts are as installed from a package: no
    // execute bits. The tracked game is started by the tests themselves.
    for (const char* name : {"launcher", "pre", "post"}) {
      fs::permissions(game_.path() / "bin" / name, fs::perms(0664));
    }
    bus_ = event::NewBus(stop_.get_token());
    probe_ = bus_->NewClient("probe");
    // Listens by wire name: done and fail share one queue in order.
    event::RawClient listener(probe_);
    listener.Subscribe("launcher/done", events_);
    listener.Subscribe("launcher/fail", events_);
    LauncherEnv env;
    env.clock = clock_;
    env.session = [this](std::string_view action, uint16_t pid, const std::string& sid) {
      std::lock_guard lock(mu_);
      sessions_.push_back(std::string(action) + " " + std::to_string(pid) + " " + sid);
    };
    env.report_error = [this](const std::string& text) {
      std::lock_guard lock(mu_);
      reports_.push_back(text);
    };
    launcher_ = NewLauncher(stop_.get_token(), wg_, bus_->NewClient("launcher"), env);
  }
  void TearDown() override {
    for (const char* go : {"go", "old-go"}) WriteFile(game_.path() / go, "");  // frees stray programs
    stop_.request_stop();
    launcher_.reset();
  }

  std::string Path(const std::string& rel) { return (game_.path() / rel).string(); }

  LaunchRequest Request() {
    LaunchRequest r;
    r.Pid = kPid;
    r.Location = game_.str();
    r.DistributiveId = "b1";
    r.Args.Pid = kPid;
    r.Args.Locale = "fr_FR";
    r.Args.Sid = "77";
    r.Args.Branch = "beta";
    r.Config.main.path = "bin/launcher";
    return r;
  }
  // A launcher program that hands over to a game that never shows up, and
  // a post-launch program.
  LaunchRequest HandOverToNothing() {
    LaunchRequest r = Request();
    r.Config.main = Record("launcher", Path("main.txt"), 0);
    r.Config.track = {"path", "never-running-game"};
    r.Config.post = Record("post", Path("post.txt"), 0);
    return r;
  }
  static ExecutableConfig Record(const std::string& program, const std::string& out, int code, Strings args = {}) {
    ExecutableConfig e;
    e.path = "bin/" + program;
    Strings a{"record", out, std::to_string(code)};
    a.insert(a.end(), args.begin(), args.end());
    e.arguments = a;
    return e;
  }

  // The next launcher/done or launcher/fail, as "done 5" or "fail 5 <text>".
  std::string NextEvent() {
    auto ev = events_->PopFor(60s, {});
    if (!ev) return "none";
    if (const uint16_t* pid = std::any_cast<uint16_t>(&ev->Data)) return "done " + std::to_string(*pid);
    if (const LaunchFail* f = std::any_cast<LaunchFail>(&ev->Data)) {
      return "fail " + std::to_string(f->Pid) + " " + f->Error.Text();
    }
    return "other";
  }
  Strings Reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }
  Strings Sessions() {
    std::lock_guard lock(mu_);
    return sessions_;
  }
  Strings Lines(const std::string& file) {
    Strings out;
    std::string text = ReadFile(game_.path() / file), line;
    for (char c : text) {
      if (c == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return out;
  }

  platform::testing::ScopedUserHome home_;
  // Games are watched by program name across all processes: a name of this
  // test's own keeps another run of it (a parallel suite, the Windows
  // tests under Wine) from passing for its game. At most 15 characters,
  // the length Linux keeps of a process name.
  const std::string tracked_ = "tracked-" + std::to_string(::getpid());
  TempDir game_;
  std::stop_source stop_;
  std::shared_ptr<event::Bus> bus_;
  event::Client probe_;
  ChanPtr<event::Event> events_ = MakeChan<event::Event>(16);
  std::shared_ptr<StepClock> clock_ = std::make_shared<StepClock>();
  WaitGroup wg_;
  std::mutex mu_;
  Strings sessions_, reports_;
  std::unique_ptr<Launcher> launcher_;
  net::testing::LogCapture logs_;
};

TEST_F(LauncherTest, PreExitCodeStopsTheLaunch) {
  LaunchRequest r = Request();
  r.Config.pre = Record("pre", Path("pre.txt"), 2);
  r.Config.main = Record("launcher", Path("main.txt"), 0);
  r.Config.post = Record("post", Path("post.txt"), 0);
  probe_.Publish(topics::launcher::kRequest, r);
  EXPECT_EQ(NextEvent(), "fail 5 pre code 2");
  EXPECT_EQ(NextEvent(), "done 5");
  EXPECT_TRUE(fs::exists(Path("pre.txt")));
  EXPECT_FALSE(fs::exists(Path("main.txt")));
  EXPECT_FALSE(fs::exists(Path("post.txt")));
  EXPECT_EQ(Reports(), Strings{"pre-fail-5"});
  // The session ends right after launcher/done.
  EXPECT_TRUE(Eventually([&] { return Sessions().size() == 2; }));
  EXPECT_EQ(Sessions(), (Strings{"play-start 5 77", "play-stop 5 77"}));
  EXPECT_TRUE(logs_.Contains("[ERROR] Pre fail with 2"));
}

TEST_F(LauncherTest, ArgumentsArriveLiterallySplitOnBlanks) {
  Strings templ{"-lang={LANG}", "-sid={SID}", "{PID}/{LC}/{BRANCH}", "two words", "$HOME;ls|wc&>x*`id`"};
  LaunchRequest r = Request();
  r.Config.pre = Record("pre", Path("pre.txt"), 0, templ);
  r.Config.main = Record("launcher", Path("main.txt"), 3, templ);  // a failing game still runs post
  r.Config.post = Record("post", Path("post.txt"), 1, templ);
  probe_.Publish(topics::launcher::kRequest, r);
  EXPECT_EQ(NextEvent(), "done 5");
  Strings tail{"5/fr_FR/beta", "two", "words", "$HOME;ls|wc&>x*`id`"};
  Strings game{"-lang=fr", "-sid=77"}, helper{"-lang=fr", "-sid={SID}"};
  game.insert(game.end(), tail.begin(), tail.end());
  helper.insert(helper.end(), tail.begin(), tail.end());
  EXPECT_EQ(Lines("main.txt"), game);
  EXPECT_EQ(Lines("pre.txt"), helper);
  EXPECT_EQ(Lines("post.txt"), helper);
  EXPECT_TRUE(logs_.Contains("[ERROR] Game fail with 3"));
  EXPECT_TRUE(logs_.Contains("[ERROR] Post fail with 1"));
  EXPECT_TRUE(Reports().empty());
  EXPECT_TRUE(events_->TryPop() == std::nullopt);  // no fail for the game or post program
}

TEST_F(LauncherTest, PreparesOnceAndSaysAlreadyConfigured) {
  WriteFile(game_.path() / "nbrx-cfg/classic/settings.ini", "classic");
  LaunchRequest r = Request();
  r.Config.setup_copy = "classic";
  r.Config.main = Record("launcher", Path("main.txt"), 0);
  for (int i = 0; i < 2; ++i) {
    logs_.Clear();
    probe_.Publish(topics::launcher::kRequest, r);
    EXPECT_EQ(NextEvent(), "done 5");
  }
  EXPECT_TRUE(logs_.Contains("[INFO] Already configured"));
  EXPECT_EQ(ReadFile(game_.path() / "settings.ini"), "classic");

  // A failed preparation is a failed launch.
  r.Config.setup_copy = "../escape";
  probe_.Publish(topics::launcher::kRequest, r);
  EXPECT_EQ(NextEvent(), "fail 5 fail configure launch");
  EXPECT_EQ(NextEvent(), "done 5");
  EXPECT_EQ(Reports(), Strings{"init-fail-5"});
}

TEST_F(LauncherTest, SecondRequestIsRefusedAndStopEndsUntrackedGame) {
  LaunchRequest r = Request();
  r.Config.main.arguments = Strings{"wait", Path("started"), Path("go")};
  r.Config.post = Record("post", Path("post.txt"), 0);
  probe_.Publish(topics::launcher::kRequest, r);
  probe_.Publish(topics::launcher::kRequest, r);
  ASSERT_TRUE(Eventually([&] { return logs_.Contains("[DEBUG] Execute completed"); }));
  EXPECT_TRUE(logs_.Contains("[WARNING] Already launched: 5"));
  EXPECT_TRUE(fs::exists(Path("started")) || Eventually([&] { return fs::exists(Path("started")); }));

  probe_.Publish(topics::launcher::kRequestStop, uint16_t{9});  // nothing runs for 9
  probe_.Publish(topics::launcher::kRequestStop, kPid);
  EXPECT_EQ(NextEvent(), "done 5");
  EXPECT_TRUE(fs::exists(Path("post.txt")));  // the post program still ran
  EXPECT_FALSE(fs::exists(Path("go")));       // ended by the stop, not by itself
  EXPECT_TRUE(logs_.Contains("[ERROR] Stop fail: not found"));
  // The session ends right after launcher/done.
  EXPECT_TRUE(Eventually([&] { return Sessions().size() == 2; }));
  EXPECT_EQ(Sessions(), (Strings{"play-start 5 77", "play-stop 5 77"}));
  EXPECT_TRUE(events_->TryPop() == std::nullopt);  // started once, ended once

  // Once ended, the game launches again.
  r.Config.main = Record("launcher", Path("again.txt"), 0);
  probe_.Publish(topics::launcher::kRequest, r);
  EXPECT_EQ(NextEvent(), "done 5");
  EXPECT_TRUE(fs::exists(Path("again.txt")));
}

TEST_F(LauncherTest, FollowsTheProcessTheLauncherHandsOverTo) {
  // An older process with the watched name is never taken for the game.
  pid_t old = 0;
  {
    std::string prog = Path("bin/" + tracked_), started = Path("old-started"), go = Path("old-go");
    char* argv[] = {prog.data(), const_cast<char*>("wait"), started.data(), go.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&old, prog.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(Eventually([&] { return fs::exists(started); }));
  }
  LaunchRequest r = Request();
  r.Config.main.arguments = Strings{"handover", Path("bin/" + tracked_), Path("trigger"), Path("started"), Path("go")};
  r.Config.track.method = "path";
  r.Config.track.path = "bin\\" + tracked_;
  r.Config.post = Record("post", Path("post.txt"), 0);
  probe_.Publish(topics::launcher::kRequest, r);

  // The launcher program has ended; the game shows up on the third search.
  for (int search = 1; search <= 3; ++search) {
    ASSERT_EQ(clock_->NextSleep(), 1s) << search;
    if (search == 3) {
      WriteFile(game_.path() / "trigger", "");
      ASSERT_TRUE(Eventually([&] { return fs::exists(Path("started")); }));
    }
    clock_->Release();
  }
  ASSERT_EQ(clock_->NextSleep(), 5s);  // watching
  EXPECT_TRUE(logs_.Contains("[DEBUG] Game started"));
  clock_->Release();
  ASSERT_EQ(clock_->NextSleep(), 5s);  // still running
  EXPECT_FALSE(fs::exists(Path("post.txt")));
  EXPECT_TRUE(events_->TryPop() == std::nullopt);

  WriteFile(game_.path() / "go", "");
  ASSERT_TRUE(Eventually([&] {
    Strings running;
    for (uint32_t id : platform::SearchProcessesIdByName(tracked_).value) {
      if (static_cast<pid_t>(id) != old) running.push_back(std::to_string(id));
    }
    return running.empty();
  }));
  clock_->Release();
  EXPECT_EQ(NextEvent(), "done 5");
  EXPECT_TRUE(logs_.Contains("[DEBUG] Game done"));
  EXPECT_TRUE(fs::exists(Path("post.txt")));
  EXPECT_TRUE(Reports().empty());

  WriteFile(game_.path() / "old-go", "");
  int status = 0;
  ::waitpid(old, &status, 0);
}

TEST_F(LauncherTest, GameThatNeverShowsUpIsReportedAndPostStillRuns) {
  probe_.Publish(topics::launcher::kRequest, HandOverToNothing());
  for (int search = 1; search <= kTrackSearchTries; ++search) {
    ASSERT_EQ(clock_->NextSleep(), 1s) << search;
    clock_->Release();
  }
  EXPECT_EQ(NextEvent(), "done 5");
  EXPECT_TRUE(logs_.Contains("[ERROR] Game not started"));
  EXPECT_EQ(Reports(), Strings{"play-fail-5-track"});
  EXPECT_TRUE(fs::exists(Path("post.txt")));
}

// A launcher destroyed while its context still runs (the agent tearing its
// components down) lets go of a game it follows: it neither waits for the
// game nor runs the post-launch program under it.
TEST_F(LauncherTest, DestroyedLauncherStopsFollowingAHandedOverGame) {
  probe_.Publish(topics::launcher::kRequest, HandOverToNothing());
  ASSERT_EQ(clock_->NextSleep(), 1s);  // searching, never released
  launcher_.reset();                    // returns only once the launch task ended
  EXPECT_FALSE(stop_.stop_requested());
  EXPECT_TRUE(logs_.Contains("[DEBUG] Stop following game 5"));
  EXPECT_FALSE(fs::exists(Path("post.txt")));
  EXPECT_EQ(NextEvent(), "done 5");
}

// Quitting the agent leaves the player's game running, and so a pre- or
// post-launch program that runs at that moment: the launch stops waiting
// for it and starts nothing more, and shutdown does not wait for it.
class LauncherShutdownTest : public LauncherTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LauncherShutdownTest, LeavesWhatRunsRunningAndStartsNothingMore) {
  const std::string running = GetParam();  // "pre", "main" or "post"
  auto waiting = [&](const std::string& program) {
    ExecutableConfig e;
    e.path = "bin/" + program;
    e.arguments = Strings{"wait", Path(running + ".started"), Path(running + ".go")};
    return e;
  };
  LaunchRequest r = Request();
  r.Config.pre = running == "pre" ? waiting("pre") : Record("pre", Path("pre.txt"), 0);
  r.Config.main = running == "main" ? waiting("launcher") : Record("launcher", Path("main.txt"), 0);
  r.Config.post = running == "post" ? waiting("post") : Record("post", Path("post.txt"), 0);
  probe_.Publish(topics::launcher::kRequest, r);
  ASSERT_TRUE(Eventually([&] { return fs::exists(Path(running + ".started")); }));

  stop_.request_stop();
  EXPECT_TRUE(wg_.WaitFor(10s)) << "shutdown waits for the running program";
  launcher_.reset();
  EXPECT_FALSE(fs::exists(Path(running + ".started.done"))) << "the program was ended";
  if (running == "pre") {
    EXPECT_FALSE(fs::exists(Path("main.txt"))) << "the game started while quitting";
  }
  if (running != "post") {
    EXPECT_FALSE(fs::exists(Path("post.txt"))) << "the post program ran while quitting";
  }
  EXPECT_TRUE(logs_.Contains("[DEBUG] Stop following game 5"));
  EXPECT_TRUE(Reports().empty()) << Reports()[0];

  // Left running, not ended: it goes on to its own end.
  WriteFile(game_.path() / (running + ".go"), "");
  EXPECT_TRUE(Eventually([&] { return fs::exists(Path(running + ".started.done")); }));
}

INSTANTIATE_TEST_SUITE_P(RunningProgram, LauncherShutdownTest, ::testing::Values("pre", "main", "post"));

TEST_F(LauncherTest, HostileProgramPathsAreRefused) {
  TempDir outside;
  fs::copy_file(GAME_TEST_PROGRAM, outside.path() / "prog");
  fs::create_symlink(outside.path() / "prog", game_.path() / "bin/link");
  std::string up = "../" + outside.path().filename().string() + "/prog";
  struct Case {
    std::string pre, main, post;
    Strings events, reports;
  } cases[] = {
      {up, "bin/launcher", "", {"fail", "done 5"}, {"pre-fail-5"}},
      {(outside.path() / "prog").string(), "bin/launcher", "", {"fail", "done 5"}, {"pre-fail-5"}},
      {"", "bin/link", "bin/post", {"done 5"}, {"play-fail-5"}},
      {"", "bin/launcher", "bin/../../x", {"done 5"}, {"post-fail-5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pre + "|" + c.main + "|" + c.post);
    {
      std::lock_guard lock(mu_);
      reports_.clear();
    }
    fs::remove(Path("ran-post.txt"));
    LaunchRequest r = Request();
    if (!c.pre.empty()) r.Config.pre = Record("x", Path("ran.txt"), 0);
    r.Config.pre.path = c.pre;
    r.Config.main = Record("x", Path("ran-main.txt"), 0);
    r.Config.main.path = c.main;
    if (!c.post.empty()) r.Config.post = Record("x", Path("ran-post.txt"), 0);
    r.Config.post.path = c.post;
    probe_.Publish(topics::launcher::kRequest, r);
    for (const std::string& want : c.events) {
      std::string got = NextEvent();
      EXPECT_EQ(got.substr(0, want.size()), want);
      if (want == "fail") {
        EXPECT_NE(got.find("program path refused"), std::string::npos) << got;
      }
    }
    EXPECT_EQ(Reports(), c.reports);
    EXPECT_FALSE(fs::exists(Path("ran.txt")));
    EXPECT_EQ(fs::exists(Path("ran-post.txt")), c.post == "bin/post");
  }
  EXPECT_FALSE(fs::exists(outside.path() / "ran.txt"));
}

TEST(LaunchArgsTest, PlaceholdersPerProgramKind) {
  ExecArgs a;
  a.Locale = "fr_FR";
  a.Sid = "77";
  a.Pid = 12;
  a.Branch = "pr";
  Strings in{"-lang={LANG}", "-sid={SID}", "{PID}{PID}", "{LC}-{BRANCH}"};
  EXPECT_EQ(JoinArguments(prepareMainArguments(in, a)), "-lang=fr -sid=77 1212 fr_FR-pr");
  EXPECT_EQ(JoinArguments(preparePrePostArguments(in, a)), "-lang=fr -sid={SID} 1212 fr_FR-pr");
  a.Locale = "x";  // too short for a language: what there is
  EXPECT_EQ(prepareMainArguments({"{LANG}"}, a), Strings{"x"});
}

TEST(LaunchPoolTest, StopNeedsARunningProcess) {
  LaunchPool pool;
  EXPECT_EQ(pool.stop(1).Text(), "not found");
  pool.add(1, 0);
  EXPECT_TRUE(pool.is(1));
  EXPECT_EQ(pool.stop(1).Text(), "not found");  // preparing or tracked: nothing to end
  pool.setHandle(2, 99);                         // never creates an entry
  EXPECT_FALSE(pool.is(2));
  pool.remove(1);
  EXPECT_FALSE(pool.is(1));
}

}  // namespace
}  // namespace nubrix::game
