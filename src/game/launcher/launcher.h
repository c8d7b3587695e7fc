// The `launcher` bus component: runs games. For each request it prepares
// the game folder, runs the variant's pre-launch program, the game (followed
// into the process it hands over to when the variant says so) and the
// post-launch program, restores the window the user was in and reports the
// end. A pool of running games keeps a game from starting twice and lets a
// stop request end a running game.
// Its topics are in game/launcher/launcher_topics.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/chan.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/stop.h"
#include "base/wait_group.h"
#include "event/bus.h"
#include "game/launcher/launcher_topics.h"
#include "game/descriptor/records.h"
#include "platform/shell.h"

namespace nubrix::game {

// Room for requests of several games arriving together; the bus drops what
// does not fit.
inline constexpr size_t kLauncherQueueCapacity = 8;
// The hand-over search: one listing per second, at most this many.
inline constexpr int kTrackSearchTries = 15;

// What the launcher uses of the rest of the agent; tests replace it.
struct LauncherEnv {
  // Paces the hand-over search (1 s) and the watch of a followed game (5 s).
  std::shared_ptr<Clock> clock = SystemClockPtr();
  // A play session starts ("play-start") or ends ("play-stop"); telemetry's
  // session queue by default.
  std::function<void(std::string_view action, uint16_t pid, const std::string& sid)> session;
  // A short failure text for telemetry ("pre-fail-5"); telemetry's error
  // report by default.
  std::function<void(const std::string& text)> report_error;
  // Records the launch time of the game (SetGameStartTime by default).
  std::function<Error(uint16_t pid)> set_start_time;
};

// Running games: pid to the handle of an untracked game's process (0 while
// preparing, for tracked games and during the pre/post programs).
class LaunchPool {
 public:
  void add(uint16_t pid, platform::ProcessHandle handle);
  // Sets the handle of an existing entry; never creates one.
  void setHandle(uint16_t pid, platform::ProcessHandle handle);
  void remove(uint16_t pid);
  bool is(uint16_t pid) const;
  // Terminates the running game process (exit code 0) and drops the entry;
  // "not found" without an entry or without a process.
  Error stop(uint16_t pid);

 private:
  mutable std::shared_mutex lock_;
  std::map<uint16_t, platform::ProcessHandle> pool_;
};

class Launcher {
 public:
  // Subscribes, registers on `wg` and starts the launcher task, which ends
  // with `ctx`. Launches still running then are not interrupted: the game
  // and a pre- or post-launch program that runs go on running, while their
  // launch tasks stop waiting for them, start nothing more and leave `wg`,
  // so shutdown never waits for a game.
  Launcher(std::stop_token ctx, WaitGroup& wg, event::Client client, LauncherEnv env = {});
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

 private:
  void Run(std::stop_token st);
  void HandleRequest(const LaunchRequest& req);
  void launch(const LaunchRequest& req);
  // Runs a pre- or post-launch program; an error when it did not start.
  // `code` receives its exit code.
  Error runHelper(const LaunchRequest& req, const ExecutableConfig& exec, const char* what, uint32_t* code);
  void runTracked(const LaunchRequest& req, const std::string& file, const std::string& params,
                  const std::string& verb);
  void runUntracked(const LaunchRequest& req, const std::string& file, const std::string& params,
                    const std::string& verb);
  void reportError(const std::string& text);
  // Whether the launch ends here because the agent is quitting (`err` from
  // a wait that was given up, or a stop request before the next step).
  bool letGo(uint16_t pid, const Error& err);

  // Stopped by the context or by destruction.
  LinkedStopSource stop_;
  WaitGroup& wg_;
  event::Client client_;
  LauncherEnv env_;
  LaunchPool pool_;
  event::Inbox<LaunchRequest> requests_{kLauncherQueueCapacity};
  event::Inbox<uint16_t> stops_{kLauncherQueueCapacity};
  std::mutex tasks_mu_;
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::list<Task> tasks_;
  std::jthread thread_;
};

std::unique_ptr<Launcher> NewLauncher(std::stop_token ctx, WaitGroup& wg, event::Client client,
                                      LauncherEnv env = {});

}  // namespace nubrix::game
