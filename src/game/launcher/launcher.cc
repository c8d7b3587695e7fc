#include "game/launcher/launcher.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <vector>

#include "base/gofmt.h"
#include "base/u8path.h"
#include "game/descriptor/game_files.h"
#include "game/registry/game_registry.h"
#include "game/launcher/launch_args.h"
#include "game/preparation/preparation.h"
#include "log/log.h"
#include "metrics/send/send.h"
#include "metrics/send/session.h"
#include "platform/fs/path_safety.h"
#include "platform/foreground.h"
#include "platform/process_control.h"
#include "platform/shell.h"

namespace nubrix::game {
namespace {

using std::chrono::seconds;

// The program file of a variant, refused when its path would leave the game
// folder or pass through a link in it.
Result<std::string> ProgramFile(const std::string& location, const std::string& path) {
  auto [file, err] = pack::ResolveInstallPath(tools::U8Path(location), path);
  if (err) return err.Wrap("program path refused");
  std::string utf8 = tools::PathString(file);
  if (Error xerr = platform::MakeProgramRunnable(utf8)) return xerr;
  return utf8;
}

std::string Verb(const ExecutableConfig& e) { return e.elevate ? "runas" : "open"; }

// The last element of a path written with either separator.
std::string ImageName(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

void LaunchPool::add(uint16_t pid, platform::ProcessHandle handle) {
  std::unique_lock lock(lock_);
  pool_[pid] = handle;
}

void LaunchPool::setHandle(uint16_t pid, platform::ProcessHandle handle) {
  std::unique_lock lock(lock_);
  if (auto it = pool_.find(pid); it != pool_.end()) it->second = handle;
}

void LaunchPool::remove(uint16_t pid) {
  std::unique_lock lock(lock_);
  pool_.erase(pid);
}

bool LaunchPool::is(uint16_t pid) const {
  std::shared_lock lock(lock_);
  return pool_.contains(pid);
}

Error LaunchPool::stop(uint16_t pid) {
  std::unique_lock lock(lock_);
  auto it = pool_.find(pid);
  if (it == pool_.end() || it->second == 0) return Error("not found");
  // Under the lock: the waiting helper resets the handle (taking the lock)
  // before it closes it, so the handle used here is still open.
  Error err = platform::KillProcess(it->second, 0);
  pool_.erase(it);
  return err;
}

Launcher::Launcher(std::stop_token ctx, WaitGroup& wg, event::Client client, LauncherEnv env)
    : stop_(ctx), wg_(wg), client_(std::move(client)), env_(std::move(env)) {
  if (!env_.clock) env_.clock = SystemClockPtr();
  if (!env_.session) {
    env_.session = [](std::string_view action, uint16_t pid, const std::string& sid) {
      metrics::handleSessionEvent(action, pid, sid);
    };
  }
  if (!env_.report_error) env_.report_error = [](const std::string& text) { metrics::SendError(text); };
  if (!env_.set_start_time) env_.set_start_time = [](uint16_t pid) { return SetGameStartTime(pid); };
  client_.Subscribe(topics::launcher::kRequest, requests_);
  client_.Subscribe(topics::launcher::kRequestStop, stops_);
  wg_.Add();
  thread_ = std::jthread([this](std::stop_token) { Run(stop_.get_token()); });
}

Launcher::~Launcher() {
  // Also when the context is still running: the task and any following of
  // a handed-over game end now.
  stop_.request_stop();
  thread_ = {};
  std::lock_guard lock(tasks_mu_);
  tasks_.clear();  // joins launches that are still running
}

std::unique_ptr<Launcher> NewLauncher(std::stop_token ctx, WaitGroup& wg, event::Client client, LauncherEnv env) {
  return std::make_unique<Launcher>(ctx, wg, std::move(client), std::move(env));
}

void Launcher::Run(std::stop_token st) {
  Selector sel;
  requests_.AddTo(sel, [&](event::Received<LaunchRequest> ev) { HandleRequest(ev.Data); });
  stops_.AddTo(sel, [&](event::Received<uint16_t> ev) {
    if (Error err = pool_.stop(ev.Data)) log::Error("Stop fail: %v", err);
  });
  while (sel.Wait(st)) {
  }
  wg_.Done();
}

void Launcher::HandleRequest(const LaunchRequest& req) {
  if (pool_.is(req.Pid)) {
    log::Write(log::kWarning, "Already launched: %v", req.Pid);
    return;
  }
  pool_.add(req.Pid, 0);
  // The locale reaches arguments and folder names: only a language code does.
  LaunchRequest checked = req;
  checked.Args.Locale = LaunchLocale(req.Args.Locale);
  std::lock_guard lock(tasks_mu_);
  // Launches that have ended are joined here, so the list stays short.
  tasks_.remove_if([](const Task& t) { return t.done->load(); });
  wg_.Add();
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{done, std::jthread([this, done, r = std::move(checked)] {
                          launch(r);
                          done->store(true);
                          wg_.Done();
                        })});
}

void Launcher::reportError(const std::string& text) { env_.report_error(text); }

void Launcher::launch(const LaunchRequest& req) {
  const uint16_t pid = req.Pid;
  (void)env_.set_start_time(pid);  // a game without a registry record still runs
  env_.session("play-start", pid, req.Args.Sid);
  const platform::WindowHandle foreground = platform::GetForegroundWindowHandle();

  struct Final {
    Launcher* self;
    const LaunchRequest& req;
    platform::WindowHandle foreground;
    ~Final() {
      if (Error err = platform::RestoreForegroundWindow(foreground)) log::Debug("Fail restore window: %v", err);
      self->pool_.remove(req.Pid);
      self->client_.Publish(topics::launcher::kDone, req.Pid);
      self->env_.session("play-stop", req.Pid, req.Args.Sid);
    }
  } final{this, req, foreground};

  if (Error err = Init(req.Location, req.DistributiveId, req.Config, req.Args)) {
    client_.Publish(topics::launcher::kFail, LaunchFail{pid, err});
    reportError(Sprintf("init-fail-%d", pid));
    return;
  }

  if (Error err = platform::MinimizeAllWindows()) log::Error("Fail minimize windows: %v", err);

  if (!req.Config.pre.path.empty()) {
    uint32_t code = 0;
    if (Error err = runHelper(req, req.Config.pre, "pre", &code)) {
      if (letGo(pid, err)) return;
      client_.Publish(topics::launcher::kFail, LaunchFail{pid, err});
      reportError(Sprintf("pre-fail-%d", pid));
      return;
    }
    if (code != 0) {
      client_.Publish(topics::launcher::kFail, LaunchFail{pid, Errorf("pre code %d", code)});
      reportError(Sprintf("pre-fail-%d", pid));
      return;
    }
  }

  if (letGo(pid, {})) return;
  const ExecutableConfig& main = req.Config.main;
  std::vector<std::string> params = prepareMainArguments(main.arguments.value_or(std::vector<std::string>{}), req.Args);
  std::string joined = JoinArguments(params);
  auto [file, ferr] = ProgramFile(req.Location, main.path);
  log::Debug("Start game: %s %s", ferr ? main.path : file, joined);
  if (ferr) {
    log::Error("Game execute error: %v", ferr);
    reportError(Sprintf("play-fail-%d", pid));
  } else if (req.Config.track.method == "path") {
    runTracked(req, file, joined, Verb(main));
  } else {
    runUntracked(req, file, joined, Verb(main));
  }

  // The agent quitting while the game still runs: its post-launch program
  // must not run under it.
  if (letGo(pid, {})) return;
  if (!req.Config.post.path.empty()) {
    uint32_t code = 0;
    if (Error err = runHelper(req, req.Config.post, "post", &code)) {
      if (letGo(pid, err)) return;
      reportError(Sprintf("post-fail-%d", pid));
      return;
    }
  }
}

bool Launcher::letGo(uint16_t pid, const Error& err) {
  // Quitting the agent does not end the player's game, nor a pre- or
  // post-launch program halfway: whatever runs is left to run, the launch
  // task stops waiting for it and starts nothing more.
  if (!err.Is<platform::LeftRunning>() && !stop_.stop_requested()) return false;
  log::Debug("Stop following game %d", pid);
  return true;
}

Error Launcher::runHelper(const LaunchRequest& req, const ExecutableConfig& exec, const char* what, uint32_t* code) {
  const bool pre = std::string_view(what) == "pre";
  std::string params =
      JoinArguments(preparePrePostArguments(exec.arguments.value_or(std::vector<std::string>{}), req.Args));
  auto [file, ferr] = ProgramFile(req.Location, exec.path);
  log::Debug(pre ? "Start pre: %s %s" : "Start post: %s %s", ferr ? exec.path : file, params);
  Error err = ferr;
  if (!err) {
    err = platform::ShellExecuteAndWait(0, Verb(exec), file, params, req.Location, platform::kSwShowNormal, nullptr,
                                        [&](uint32_t c) { *code = c; }, stop_.get_token());
  }
  if (err.Is<platform::LeftRunning>()) return err;
  if (err) {
    log::Error("Error: %v", err);
    return err;
  }
  if (*code != 0) {
    log::Error(pre ? "Pre fail with %d" : "Post fail with %d", *code);
  } else {
    log::Debug(pre ? "Pre done" : "Post done");
  }
  return {};
}

void Launcher::runUntracked(const LaunchRequest& req, const std::string& file, const std::string& params,
                            const std::string& verb) {
  const uint16_t pid = req.Pid;
  Error err = platform::ShellExecuteAndWait(
      0, verb, file, params, req.Location, platform::kSwShowNormal,
      [&](platform::ProcessHandle handle) {
        pool_.setHandle(pid, handle);
        if (handle != 0) log::Debug("Execute completed");
      },
      [&](uint32_t code) {
        // Before the helper closes the handle, so a stop never uses it.
        pool_.setHandle(pid, 0);
        if (code != 0) {
          log::Error("Game fail with %d", code);
        } else {
          log::Debug("Game done");
        }
      },
      stop_.get_token());
  // A process whose exit code could not be read still had its handle.
  pool_.setHandle(pid, 0);
  if (err.Is<platform::LeftRunning>()) return;
  if (err) {
    log::Error("Game execute error: %v", err);
    reportError(Sprintf("play-fail-%d", pid));
  }
}

void Launcher::runTracked(const LaunchRequest& req, const std::string& file, const std::string& params,
                          const std::string& verb) {
  const uint16_t pid = req.Pid;
  const std::string name = ImageName(req.Config.track.path);
  std::vector<uint32_t> before = platform::SearchProcessesIdByName(name).value;  // an error counts as none

  Error err = platform::ShellExecuteAndWait(
      0, verb, file, params, req.Location, platform::kSwShowNormal,
      [&](platform::ProcessHandle) { log::Debug("Game launcher start"); },
      [&](uint32_t code) {
        if (code != 0) {
          log::Error("Game launcher fail with %d", code);
        } else {
          log::Debug("Game launcher done");
        }
      },
      stop_.get_token());
  if (err.Is<platform::LeftRunning>()) return;
  if (err) {
    log::Error("Game launcher execute error: %v", err);
    reportError(Sprintf("play-fail-%d-exec", pid));
  }

  uint32_t game = 0;
  bool found = false;
  for (int i = 0; i < kTrackSearchTries && !found; ++i) {
    if (!env_.clock->Sleep(seconds(1), stop_.get_token())) return;
    for (uint32_t id : platform::SearchProcessesIdByName(name).value) {
      if (std::find(before.begin(), before.end(), id) == before.end()) {
        game = id;
        found = true;
        break;
      }
    }
  }
  if (!found) {
    log::Error("Game not started");
    reportError(Sprintf("play-fail-%d-track", pid));
    return;
  }
  log::Debug("Game started");
  for (;;) {
    if (!env_.clock->Sleep(seconds(5), stop_.get_token())) return;
    auto [running, rerr] = platform::IsProcessesExecuted(name, game);
    if (rerr || !running) break;
  }
  log::Debug("Game done");
}

}  // namespace nubrix::game
