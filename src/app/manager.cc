#include "app/manager.h"

#include <utility>

#include "app/os_signals.h"

#include "base/gofmt.h"
#include "game/registry/game_registry.h"
#include "log/frame_text.h"
#include "log/log.h"

namespace nubrix::app {

namespace t = nubrix::topics;

namespace {

constexpr auto kTickPeriod = std::chrono::seconds(60);

}  // namespace

Manager::Manager(std::stop_token ctx, std::shared_ptr<event::Bus> bus, event::Client manager, ManagerQueues queues,
                 ChanPtr<int> signals, ManagerEnv env, ManagerStart start)
    : bus_(std::move(bus)),
      manager_(std::move(manager)),
      queues_(std::move(queues)),
      signals_(std::move(signals)),
      env_(std::move(env)),
      openPlay_(start.open_play),
      launchGame_(start.launch_game),
      downloadGame_(start.download_game),
      updateFlag_(std::move(start.update_flag)),
      timer_(TimerIntervals::ForBranch(env_.settings->GetBranch())),
      tasks_(ctx) {
  fetcher_ = std::make_unique<DescriptorFetcher>(ctx, env_.fetch_descriptor);
  loop_ = std::jthread([this, ctx](std::stop_token own) {
    LinkedStopSource stop(ctx, own);
    Run(stop.get_token());
  });
  ticker_ = std::make_unique<Ticker>(env_.clock, kTickPeriod, ticks_, ctx);
}

Manager::~Manager() {
  ticker_.reset();
  loop_.request_stop();
  if (loop_.joinable()) loop_.join();
  tasks_.StopAndJoin();
}

void Manager::Run(std::stop_token st) {
  Selector sel;
  sel.Add<int64_t>(ticks_, [this](int64_t) { onTick(); });
  sel.Add<bool>(screenSaver_, [this](bool running) { onScreenSaver(running); });
  sel.Add<DescriptorResult>(fetcher_->results(), [this](DescriptorResult r) { onDescriptor(std::move(r)); });
  AddServiceLinkCases(sel);
  AddGameWorkCases(sel);
  AddUserCases(sel);
  while (sel.Wait(st)) {
  }
}

void Manager::AddServiceLinkCases(Selector& sel) {
  auto& q = queues_;
  q.connReceived.AddTo(sel,
                       [](event::Received<std::string> ev) { log::Debug("Received: %v", log::FrameLogText(ev.Data)); });
  q.handlerRequestSend.AddTo(sel,
                             [](event::Received<std::string> ev) { log::Debug("Send: %v", log::FrameLogText(ev.Data)); });
  q.authState.AddTo(sel, [this](event::Received<auth::State> ev) { onAuthState(ev.Data); });
  q.authWsUrl.AddTo(sel, [](event::Received<auth::WsUrl> ev) { log::Debug("WS URL: %v", ev.Data.Url); });
  q.requestQuit.AddTo(sel, [this](event::Received<event::NoData>) { requestQuit(); });
  q.connState.AddTo(sel, [this](event::Received<bool> ev) { onConnState(ev.Data); });
  q.connRequestWsUrl.AddTo(sel, [](event::Received<int64_t>) { log::Debug("Conn request ws url"); });
  q.handlerRequestInfo.AddTo(sel, [this](event::Received<uint16_t> ev) { onRequestInfo(ev.Data); });
  q.gameFound.AddTo(sel, [this](event::Received<game::Info> ev) { onGameFound(std::move(ev.Data)); });
  q.gameSearchEnd.AddTo(sel, [this](event::Received<event::NoData>) {
    gameSearchDone_ = true;
    startAction();
  });
  q.handlerRequestLaunchInfo.AddTo(sel, [this](event::Received<ws::LaunchInfoRequest> ev) { onLaunchInfo(ev.Data); });
  q.handlerRequestStop.AddTo(sel, [this](event::Received<uint16_t> ev) {
    log::Debug("Stop request: %v", ev.Data);
    manager_.Publish(t::launcher::kRequestStop, ev.Data);
  });
  q.handlerRequestOpenLocation.AddTo(sel, [this](event::Received<uint16_t> ev) { onOpenLocation(ev.Data); });
}

void Manager::sendMessage(uint16_t pid, const std::string& code, const std::string& raw) {
  manager_.Publish(t::handler::kMessage, ws::Message{pid, code, "error", raw});
}

void Manager::sendGameUpdate(const game::Info& info) {
  manager_.Publish(t::handler::kInfo, StateReport{{info.Pid, info.State}});
}

void Manager::fetchDescriptor(uint16_t pid, WaitingWork work) {
  const std::string url = game::DescriptorUrl(env_.config->GetDownloadUrl(), pid, env_.settings->GetBranch(),
                                              env_.os_id, env_.arch_id, env_.clock->UnixSeconds());
  const uint64_t id = ++lastRequest_;
  if (!fetcher_->Request(id, pid, url)) {
    // The service learns of it as of any failed fetch; it may ask again.
    sendMessage(pid, "fail_download_game_config", "too many descriptor requests waiting");
    return;
  }
  if (!std::holds_alternative<ws::LaunchInfoRequest>(work)) {
    supersedeWaiting(pid, "a newer request");
    gameWaiting_[pid] = id;
  }
  waiting_.emplace(id, std::move(work));
  ++pendingWork_;
}

void Manager::supersedeWaitingIf(uint16_t pid, const char* by, bool (*kind)(const WaitingWork&)) {
  auto g = gameWaiting_.find(pid);
  if (g == gameWaiting_.end()) return;
  auto w = waiting_.find(g->second);
  if (w != waiting_.end() && !kind(w->second)) return;
  log::Debug("Descriptor request %d of game %d superseded by %s", g->second, pid, by);
  gameWaiting_.erase(g);
}

void Manager::onDescriptor(DescriptorResult r) {
  auto it = waiting_.find(r.request);
  if (it == waiting_.end()) return;  // every request is entered before it can end
  WaitingWork work = std::move(it->second);
  waiting_.erase(it);
  if (!std::holds_alternative<ws::LaunchInfoRequest>(work)) {
    auto g = gameWaiting_.find(r.pid);
    if (g == gameWaiting_.end() || g->second != r.request) {
      log::Debug("Dropped the descriptor of request %d: game %d has moved on", r.request, r.pid);
      --pendingWork_;
      return;
    }
    gameWaiting_.erase(g);
  }
  std::visit(
      [&](auto& w) {
        using W = std::decay_t<decltype(w)>;
        if constexpr (std::is_same_v<W, game::DownloadRequest>) {
          downloadWithDescriptor(w, std::move(r.descriptor));
        } else if constexpr (std::is_same_v<W, game::ExecRequest>) {
          execWithDescriptor(w, std::move(r.descriptor));
        } else if constexpr (std::is_same_v<W, CheckRequest>) {
          checkWithDescriptor(w.Pid, std::move(r.descriptor));
        } else {
          launchInfoWithDescriptor(w, std::move(r.descriptor));
        }
      },
      work);
  // Last: whatever the work published is on the bus before a test that
  // waits for this count looks at it.
  --pendingWork_;
}

void Manager::startAction() {
  if (auth::IsZeroUuid(aid_) || !gameSearchDone_) return;
  if (downloadGame_ != 0) {
    manager_.Publish(t::handler::kRequestDownload, game::DownloadRequest{downloadGame_, env_.settings->GetLocale()});
    if (openPlay_) {
      launchGame_ = downloadGame_;
      openPlay_ = false;
    }
    downloadGame_ = 0;
    notifyGameDownloaded_ = false;
  }
  if (launchGame_ != 0) {
    env_.open_url(env_.config->GetPlayPidUrl(aid_, "start", launchGame_));
    launchGame_ = 0;
    openPlay_ = false;
    notifyGameDownloaded_ = false;
  }
  if (openPlay_) {
    env_.open_url(env_.config->GetPlayUrl(aid_, "start"));
    openPlay_ = false;
  }
  if (notifyGameDownloaded_) {
    std::map<uint16_t, int64_t> ago;
    for (const auto& [pid, info] : games_.games()) {
      const int s = info.State.state;
      if (s != game::kStateInstalled && s != game::kStateUpdateAvailable) continue;
      game::DownloadedAgo d = game::GetGameDownloadedAgo(pid, *env_.clock);
      if (d.found) ago[pid] = d.seconds;
    }
    if (!ago.empty()) manager_.Publish(t::korvex::kGamesDownloaded, std::move(ago));
    notifyGameDownloaded_ = false;
  }
}

void Manager::onAuthState(const auth::State& s) {
  log::Debug("Auth: %v", s.Authorized);
  manager_.Publish(t::handler::kUuid, s.Uuid);
  manager_.Publish(t::korvex::kUuid, s.Uuid);
  aid_ = s.Uuid;
  manager_.Publish(t::handler::kDecoder, s.Decoder);
}

void Manager::requestQuit() {
  log::Debug("Request quit");
  // A full queue means a quit is already on its way.
  (void)signals_->TryPush(kInterruptSignal);
}

void Manager::onConnState(bool up) {
  log::Debug("Conn: %v", up);
  if (up) {
    startAction();
  } else {
    // The connector tries again after its own delay.
    manager_.Publish(t::connector::kStart);
  }
  manager_.Publish(t::tray::kConnectionState, up);
}

void Manager::onRequestInfo(uint16_t pid) {
  StateReport report = games_.Report(pid);
  if (!report.empty()) manager_.Publish(t::handler::kInfo, std::move(report));
}

void Manager::onGameFound(game::Info found) {
  GameEvent ev{GameEventKind::kFound};
  auto state = GameStateOf(found.State.state);
  if (!state) {
    log::Debug("Found game %d in an unknown state %d: ignored", found.Pid, found.State.state);
    return;
  }
  ev.found = *state;
  const GameEffects e = StepGame(recordOf(found.Pid), ev);
  if (!e.store_found) return;  // discovery does not override what the loop knows
  log::Debug("Set game as active %d %s", found.Pid, found.Location);
  const game::Info& info = games_.Put(std::move(found));
  if (e.register_game) {
    if (Error err = game::RegisterGame(info.Pid, info.Location)) {
      log::Error("Fail register game: %v", err);
      err_ = err;
    }
  }
  if (e.refresh_hook) runSetupHook(info.Location, info.Pid, /*install=*/false);
}

void Manager::runSetupHook(const std::string& location, uint16_t pid, bool install) {
  std::string locale = env_.settings->GetLocale();
  installer::ShortcutEnv shortcuts = env_.shortcuts;
  tasks_.Start([location, pid, install, locale, shortcuts](std::stop_token) {
    installer::SetupConfig setup;
    if (setup.LoadFromGame(location)) return;  // a game without shortcuts
    // The hook logs its own failures.
    if (install) {
      IgnoreError(setup.OnInstall(location, pid, locale, shortcuts), "logged by the hook");
    } else {
      IgnoreError(setup.OnRefresh(location, pid, shortcuts), "logged by the hook");
    }
  });
}

void Manager::onLaunchInfo(const ws::LaunchInfoRequest& r) {
  log::Debug("Launch info request: %v", FmtRecord{{r.Pid, r.Locale, r.Region}});
  game::Info* info = games_.Find(r.Pid);
  if (!info) {
    sendMessage(r.Pid, "not_found_game", "not found");
    return;
  }
  if (info->State.state != game::kStateInstalled) {
    sendMessage(r.Pid, "not_installed_game", "not installed");
    return;
  }
  fetchDescriptor(r.Pid, r);
}

void Manager::launchInfoWithDescriptor(const ws::LaunchInfoRequest& r, Result<game::DistributiveConfig> res) {
  auto& [d, err] = res;
  if (err) {
    sendMessage(r.Pid, "fail_download_game_config", err.Text());
    return;
  }
  manager_.Publish(t::handler::kLaunchInfo,
                   ws::LaunchInfoResponse{r.Pid, r.Locale, r.Region, d.GetLaunchConfigLabels(r.Locale, r.Region)});
}

void Manager::onOpenLocation(uint16_t pid) {
  log::Debug("Open location request: %v", pid);
  const game::Info* info = games_.Find(pid);
  if (!info || info->Location.empty()) return;
  if (Error err = env_.open_folder(info->Location)) log::Error("Fail open folder: %v", err);
}

}  // namespace nubrix::app
