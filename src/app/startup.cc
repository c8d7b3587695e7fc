#include "app/startup.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/ap_protocol.h"
#include "app/bus_drop_log.h"
#include "app/command_line.h"
#include "app/download_limits.h"
#include "app/fault.h"
#include "app/headless_ui.h"
#include "app/instance_handoff.h"
#include "app/manager.h"
#include "app/manager_wiring.h"
#include "app/os_signals.h"
#include "app/pending_link.h"
#include "app/player_feedback.h"
#include "app/signal_task.h"
#include "auth/authenticator.h"
#include "auth/topics.h"
#include "base/build_info.h"
#include "base/env.h"
#include "base/stop.h"
#include "distribution/manager.h"
#include "event/bus.h"
#include "game/discovery/discovery.h"
#include "game/registry/game_registry.h"
#include "game/launcher/launcher.h"
#include "korvex/client.h"
#include "log/log.h"
#include "log/log_output.h"
#include "log/redact.h"
#include "metrics/connection.h"
#include "metrics/remote_logger.h"
#include "metrics/send/session.h"
#include "net/http_client.h"
#include "net/tls_config.h"
#include "net/websocket.h"
#include "ws/connector_topics.h"
#include "platform/ap_window.h"
#include "platform/device.h"
#include "platform/autorun.h"
#include "platform/executable.h"
#include "platform/log_location.h"
#include "platform/mutex.h"
#include "platform/screen_saver.h"
#include "platform/shell.h"
#include "settings/config.h"
#include "settings/limits.h"
#include "settings/settings.h"
#include "updater/self_updater.h"
#include "ws/connector.h"
#include "ws/handler.h"
#include "base/wait_group.h"

namespace nubrix::app {

namespace {

constexpr auto kShutdownWait = std::chrono::seconds(10);

// A way for tests to provoke a fault in the main task; the command line
// stays exactly the agent's own.
void MaybeInjectFault() {
  const std::optional<std::string> what = GetEnv("NUBRIX_TEST_FAULT");
  if (!what) return;
  const std::string& w = *what;
  if (w == "throw") throw std::runtime_error("injected fault");
  if (w == "segv") {
    volatile int* p = nullptr;
    *p = 1;
  }
}

// A link's token must not reach a log line in clear, whatever shape the
// link has: every part after "nubrix:<action>:<uid>:" is registered as it
// was given, and a well-formed token also in both hexadecimal cases.
void HideLinkToken(std::string_view uri) {
  std::string scheme(uri.substr(0, uri.find(':')));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "nubrix") return;
  size_t pos = 0;
  for (int part = 0; pos != std::string_view::npos; ++part) {
    size_t next = uri.find(':', pos);
    if (part >= 3) log::AddSecret(uri.substr(pos, next == std::string_view::npos ? next : next - pos));
    pos = next == std::string_view::npos ? next : next + 1;
  }
  if (auto link = ParseLinkUri(uri)) {
    log::AddSecretBytes(std::string_view(reinterpret_cast<const char*>(link->token.data()), link->token.size()));
  }
}

// Every link in the arguments, also one given bare, without -uri, which the
// flags never see but the "Args:" line prints.
void HideLinkTokens(const std::vector<std::string>& argv) {
  for (const std::string& arg : argv) {
    std::string lower = arg;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (size_t at = lower.find("nubrix:"); at != std::string::npos; at = lower.find("nubrix:", at + 1)) {
      HideLinkToken(std::string_view(arg).substr(at));
    }
  }
}

// Hands requests to the running instance through the message window.
class WindowMessenger : public InstanceMessenger {
 public:
  explicit WindowMessenger(platform::ApWindow& window) : window_(window) {}
  void RequestActivateMainWindow() override { window_.RequestActivateMainWindow(); }
  void RequestLaunchGame(uint16_t pid) override { window_.RequestLaunchGame(pid); }
  void RequestDownloadGame(uint16_t pid) override { window_.RequestDownloadGame(pid); }
  Error RequestLinkAccount(uint32_t uid, const std::array<uint8_t, 32>& token) override {
    return window_.RequestLinkAccount(uid, token);
  }

 private:
  platform::ApWindow& window_;
};

// The self-updater of this build, reading the update URL and the branch
// anew at every check.
updater::Options SelfUpdaterOptions(std::vector<std::string> own_args) {
  updater::Options opts;
  opts.update_url = [] { return settings::GetConfig().GetUpdateUrl(); };
  opts.branch = [] { return settings::GetSettings().GetBranch(); };
  opts.update_key = [] { return settings::GetConfig().GetUpdateKey(); };
  opts.os = std::string(build_info::kOs);
  opts.arch = std::string(build_info::kArch);
  opts.own_args = std::move(own_args);
  return opts;
}

class Agent {
 public:
  Agent(std::vector<std::string> argv, UserInterfaces* ui)
      : argv_(std::move(argv)), gui_(ui ? ui->main.get() : nullptr) {
    if (ui && ui->windows) {
      ui_ = std::move(ui->windows);
    } else {
      ui_ = std::make_unique<HeadlessUi>();
    }
  }
  // On every way out, start-up failures included: the remote logger's
  // poster uses the shared HTTP client, which must not see the end of the
  // process.
  ~Agent() {
    if (remote_logger_) remote_logger_->Stop();
  }

  int Run();

 private:
  void SetUpLogging();
  ManagerEnv ManagerEnvFor();
  void CloseInstance();
  int Shutdown();

  std::vector<std::string> argv_;
  // The main thread's interface (tray); null in tests of start-up alone.
  gui::UserInterface* gui_;
  CommandLine flags_;
  std::string branch_;

  // Declared in the order of their making so that destruction closes them
  // in the reverse order, on every way out: the window before the mutex.
  std::unique_ptr<platform::Mutex> mutex_;
  std::unique_ptr<platform::ApWindow> window_;
  std::stop_source ctx_;
  ChanPtr<int> signals_ = MakeChan<int>(1);
  std::unique_ptr<OsSignalWatcher> os_signals_;
  QuitLatch quit_ui_;
  std::optional<SignalTask> signal_task_;
  WaitGroup wg_;
  // Before the bus, which reports its drops here to the end.
  BusDropLog bus_drops_{SystemClockPtr()};
  std::jthread bus_drops_flusher_;  // writes the tails of bursts
  std::shared_ptr<event::Bus> bus_;
  std::optional<event::Client> manager_;
  std::optional<event::Client> metrics_;
  std::shared_ptr<metrics::RemoteLogger> remote_logger_;
  // Runs the update modes at start-up; the manager loop checks again with it
  // on its timer and on the service's "self_update".
  std::shared_ptr<updater::SelfUpdater> self_updater_;
  ManagerQueues queues_;
  // Components; destroyed before the bus and the wait group they use.
  std::unique_ptr<metrics::Connector> telemetry_;
  std::unique_ptr<auth::Authenticator> authenticator_;
  std::unique_ptr<ws::Connector> connector_;
  std::unique_ptr<ws::Handler> handler_;
  std::unique_ptr<distribution::Manager> distribution_;
  std::unique_ptr<game::Launcher> launcher_;
  std::unique_ptr<game::Discovery> discovery_;
  std::unique_ptr<korvex::Client> korvex_;
  // Listeners beside the manager loop: the player's notifications, and a
  // link this start was given.
  std::unique_ptr<PlayerFeedback> feedback_;
  std::unique_ptr<PendingLink> pending_link_;
  // The windows and notifications the manager opens: Qt's, or without a
  // display the headless stand-in.
  std::unique_ptr<Ui> ui_;
  // Uses the discovery and the windows above, so it ends before them.
  std::unique_ptr<Manager> manager_loop_;
};

ManagerEnv Agent::ManagerEnvFor() {
  ManagerEnv env;
  env.settings = &settings::GetSettings();
  env.config = &settings::GetConfig();
  env.os_id = std::string(build_info::kOs);
  env.arch_id = std::string(build_info::kArch);
  env.fetch_descriptor = [](const std::string& url, std::stop_token st) {
    return game::DownloadDistributionConfig(net::GetHttpClient(), url, st);
  };
  env.open_url = [](const std::string& url) { platform::OpenUrl(url); };
  env.open_folder = [](const std::string& path) { return platform::OpenFolder(path); };
  env.set_auto_run = [](bool on) {
    return on ? platform::EnableAutoRun(kAutoRunName, kAutoRunArguments) : platform::DisableAutoRun(kAutoRunName);
  };
  env.screen_saver_running = [] { return platform::ScreenSaverRunning(); };
  // A running agent's successor starts in the background, whatever this
  // one was started with.
  auto updater = std::make_shared<updater::SelfUpdater>(SelfUpdaterOptions({"-silent"}));
  env.update_get = [updater](std::stop_token st) { return updater->UpdateGet(st); };
  env.search_games = [this](event::Client client) { discovery_->Search(std::move(client)); };
  env.ui = ui_.get();
  return env;
}

void Agent::SetUpLogging() {
  log::Process().Add(log::CreateWriterLogger(1, log::kDebug));
  if (flags_.no_log_file) return;
  auto [exe, err] = platform::ExecutablePath();
  if (err) return;
  auto [path, perr] = platform::AgentLogPath(exe);
  if (perr) {
    log::Error("Fail open log file: %v", perr);
    return;
  }
  log::AddFileLogger(log::kDebug, path);
}

int Agent::Run() {
  const std::string program = argv_.empty() ? "nubrix-agent" : argv_[0];
  std::vector<std::string> args;
  if (!argv_.empty()) args.assign(argv_.begin() + 1, argv_.end());
  ParsedCommandLine parsed = ParseCommandLine(program, args);
  if (parsed.outcome != FlagSet::Outcome::kOk) {
    log::WriteAllTo(log::kStandardError, parsed.output);
    return ExitCodeFor(parsed.outcome);
  }
  flags_ = parsed.flags;
  // Before the first line that shows the command line.
  HideLinkToken(flags_.uri);
  HideLinkTokens(argv_);

  SetUpLogging();
  log::Debug("Args: %v", argv_);
  log::Debug("Flags: branch:'%v' update:'%v' silent:%v launch_game:%v uri:'%v'", flags_.branch, flags_.update,
             flags_.silent, flags_.launch_game, flags_.uri);

  // Before the first use of the service configuration, so that the new
  // branch's configuration is the one loaded.
  settings::Settings& user_settings = settings::GetSettings();
  if (!flags_.branch.empty()) user_settings.SetBranch(flags_.branch);
  branch_ = user_settings.GetBranch();
  // Before the first document from outside: the custom configuration is
  // the next one read.
  const settings::InputLimits limits = settings::LoadInputLimits();
  SetJsonMaxDepth(limits.json_max_depth);

  // Severe lines reach the service from here on; they wait for the TLS
  // set-up below before the first one is posted.
  remote_logger_ = metrics::CreateRemoteLogger(log::kError, settings::GetConfig().GetLogUrl(),
                                               std::string(build_info::kAppName), std::string(build_info::kVersion),
                                               platform::GetSN());
  log::Process().Add(remote_logger_);

  log::Info("Start v%s (%s/%s-%s)", build_info::kVersion, branch_, build_info::kOs, build_info::kArch);
  MaybeInjectFault();

  log::Debug("Add CA");
  auto [tls, tls_err] = net::CreateTlsConfig(net::ExtraRootPems());
  if (tls_err) {
    log::Error("Fail create tls config: %v", tls_err);
    tls = nullptr;
  }
  net::InitHttpClient(tls);
  net::WebsocketDialerOptions ws_options;
  ws_options.tls = tls;
  ws_options.read_message_max = limits.frame_max_bytes;
  net::InitWebsocketDialer(std::move(ws_options));
  remote_logger_->Ready();

  const std::string locale = user_settings.GetLocale();
  log::Info("Locale: %s", locale);
  if (settings::ApplyTranslations(locale)) log::Error("Fail set locale %s", locale);

  auto [mutex, mutex_err] = platform::NewMutex(kInstanceMutexName);
  if (mutex_err) {
    log::Error("Mutex fail: %v", mutex_err);
    return kExitStartupFailed;
  }
  mutex_ = std::move(mutex);
  window_ = std::make_unique<platform::ApWindow>();
  if (Error err = window_->Init()) {
    log::Error("Message handler init failed: %v", err);
    return kExitStartupFailed;
  }

  // Quit signals: the operating system's, and later the manager loop's.
  // Watched before the update step so that a quit during a download or a
  // relaunch cuts it short instead of waiting for it.
  auto [watcher, werr] = WatchQuitSignals(signals_);
  if (werr) log::Error("Fail watch signals: %v", werr);
  os_signals_ = std::move(watcher);
  // A Windows GUI program hears of the session's end (logoff, shutdown)
  // through its windows, not through the console handler: the message
  // window offers it as an interrupt, and the same shutdown follows.
  window_->SetSessionEndHandler([signals = signals_] { (void)signals->TryPush(kInterruptSignal); });
  signal_task_.emplace(signals_, ctx_, [this] {
    quit_ui_.Release();
    if (gui_) gui_->Quit();
  });

  self_updater_ = std::make_shared<updater::SelfUpdater>(SelfUpdaterOptions(args));
  WindowMessenger messenger(*window_);
  UpdateModeActions update_actions{
      .acquire_mutex = [this](std::chrono::milliseconds timeout) { return mutex_->Acquire(timeout); },
      .notify_running_instance = [&] { notifyRunningInstance(flags_, messenger); },
      .update_get = [this] { return self_updater_->UpdateGet(ctx_.get_token()); },
      .update_apply = [this] { return self_updater_->UpdateApply(ctx_.get_token()); },
      .update_clear = [this] { return self_updater_->UpdateClear(ctx_.get_token()); },
  };
  UpdateModeOutcome update = RunUpdateMode(flags_.update, update_actions);
  if (!update.go_on) return update.exit_code;

  log::Debug("Games dir: %s", user_settings.GetGamesDir());
  ApplyDownloadLimits(user_settings);
  // Rewritten at every start so the entry follows the executable when it
  // moves. Neither is a start-up condition: a failure is logged and the
  // start goes on.
  if (user_settings.AutoStart()) {
    if (Error err = platform::EnableAutoRun(kAutoRunName, kAutoRunArguments)) {
      log::Debug("Fail set autorun: %v", err);
    }
  }
  if (Error err = platform::UriSchemeInstall()) log::Debug("Fail set URI protocol: %v", err);

  bus_ = event::NewBus(ctx_.get_token(), BusDropLog::For(bus_drops_));
  bus_drops_flusher_ = std::jthread([this](std::stop_token own) {
    LinkedStopSource stop(ctx_.get_token(), own);
    while (SystemClock().Sleep(BusDropLog::kInterval, stop.get_token())) bus_drops_.Flush();
  });
  manager_ = bus_->NewClient("manager");
  metrics_ = bus_->NewClient("metrics");
  telemetry_ = metrics::Init(ctx_.get_token(), wg_, *metrics_, settings::GetConfig().GetMetricsUrl(),
                             build_info::kAppName, build_info::kVersion, branch_, platform::GetSN());

  queues_ = WireManager(*bus_, *manager_, event::Inbox<event::NoData>(1), event::Inbox<event::NoData>(1));

  // The components, each with the context, the wait group and a client of
  // its own name.
  auth::AuthenticatorOptions auth_opts;
  auth_opts.api_url = settings::GetConfig().GetEndpoint("auth-api");
  auth_opts.api_failback_url = settings::GetConfig().GetEndpoint("auth-api-failback");
  auth_opts.device = auth::SystemDeviceFacts(
      {std::string(build_info::kOs), std::string(build_info::kArch), std::string(build_info::kVersion)});
  authenticator_ = std::make_unique<auth::Authenticator>(ctx_.get_token(), wg_, bus_->NewClient("authenticator"),
                                                         std::move(auth_opts));
  ws::ConnectorOptions connector_opts;
  if (auto wait = GetEnv("NUBRIX_PING_WAIT_MS")) {
    // Lets tests see a silent server dropped without waiting 70 seconds.
    connector_opts.ping_wait = std::chrono::milliseconds(std::strtoll(wait->c_str(), nullptr, 10));
  }
  if (auto wait = GetEnv("NUBRIX_RECONNECT_WAIT_MS")) {
    // Lets tests flap the link without waiting the back-off's minutes.
    connector_opts.reconnect_wait = std::chrono::milliseconds(std::strtoll(wait->c_str(), nullptr, 10));
  }
  connector_ = std::make_unique<ws::Connector>(ctx_.get_token(), wg_, bus_->NewClient("connector"), connector_opts);
  handler_ = std::make_unique<ws::Handler>(ctx_.get_token(), wg_, bus_->NewClient("handler"));
  distribution::Environment dist_env;
  dist_env.download_base_url = [] { return settings::GetConfig().GetDownloadUrl(); };
  dist_env.branch = [] { return settings::GetSettings().GetBranch(); };
  dist_env.os_id = std::string(build_info::kOs);
  dist_env.arch_id = std::string(build_info::kArch);
  dist_env.http = &net::GetHttpClient();
  dist_env.ranges_in_flight = [] { return static_cast<size_t>(settings::GetSettings().RangesInFlight()); };
  dist_env.created_for_game = [](uint16_t pid, const std::string& location) {
    return game::IsGameCreatedFolder(pid, location);
  };
  distribution_ = std::make_unique<distribution::Manager>(ctx_.get_token(), wg_, bus_->NewClient("distribution"),
                                                          std::move(dist_env));
  game::LauncherEnv launcher_env;
  // Every play session also counts for the lower download limit while a
  // game runs; "play-stop" comes once for every "play-start".
  launcher_env.session = [](std::string_view action, uint16_t pid, const std::string& sid) {
    if (action == "play-start") net::GetDownloadCap().GameStarted();
    if (action == "play-stop") net::GetDownloadCap().GameEnded();
    metrics::handleSessionEvent(action, pid, sid);
  };
  launcher_ = game::NewLauncher(ctx_.get_token(), wg_, bus_->NewClient("launcher"), std::move(launcher_env));
  // From now on requests of other instances reach the bus.
  window_->SetHandler(NewApProtocolPublisher(bus_->NewClient("ap-protocol")));
  korvex_ = korvex::NewClient(ctx_.get_token(), wg_, bus_->NewClient("korvex"), settings::GetConfig(),
                              platform::GetSN());
  game::DiscoveryEnv discovery_env;
  discovery_env.download_base_url = [] { return settings::GetConfig().GetDownloadUrl(); };
  discovery_env.branch = [] { return settings::GetSettings().GetBranch(); };
  discovery_env.games_dir = [] { return settings::GetSettings().GetGamesDir(); };
  discovery_env.os_id = std::string(build_info::kOs);
  discovery_env.arch_id = std::string(build_info::kArch);
  discovery_env.http = &net::GetHttpClient();
  discovery_ = std::make_unique<game::Discovery>(std::move(discovery_env));

  manager_loop_ = std::make_unique<Manager>(ctx_.get_token(), bus_, *manager_, queues_, signals_, ManagerEnvFor(),
                                            ManagerStart{.open_play = !flags_.silent,
                                                         .launch_game = flags_.launch_game,
                                                         .download_game = flags_.download_game,
                                                         .update_flag = flags_.update});
  feedback_ = std::make_unique<PlayerFeedback>(ctx_.get_token(), bus_->NewClient("feedback"));
  // This is the only agent (another would have taken the link over): the
  // link is carried out once the service knows this PC.
  if (auto link = ParseLinkUri(flags_.uri)) {
    pending_link_ = std::make_unique<PendingLink>(ctx_.get_token(), bus_->NewClient("pending-link"),
                                                  auth::CheckLinkAccountRequest{link->uid, link->token});
  }
  manager_->Publish(topics::authenticator::kStart);
  manager_->Publish(topics::connector::kStart);
  discovery_->Search(bus_->NewClient("game"));

  // The tray runs here on the main thread until it quits.
  if (gui_) {
    gui_->Run(ctx_.get_token(), bus_->NewClient("tray"));
  } else {
    quit_ui_.Wait();
  }
  return Shutdown();
}

void Agent::CloseInstance() {
  if (window_) window_->Close();
  if (mutex_) mutex_->Close();
}

int Agent::Shutdown() {
  log::Debug("Exiting");
  bool ended = wg_.WaitFor(kShutdownWait);
  log::Debug("Exit");
  // Kept connections are closed now rather than at exit, after the log.
  net::GetHttpClient().CloseIdleConnections();
  if (remote_logger_) remote_logger_->Stop();
  CloseInstance();
  if (!ended) {
    // A component that does not stop must not keep the process alive; its
    // task cannot be joined, so end without running destructors.
    std::_Exit(kExitOk);
  }
  return kExitOk;
}

}  // namespace

int RunAgent(const std::vector<std::string>& argv, UserInterfaces* ui) {
  Agent agent(argv, ui);
  return agent.Run();
}

}  // namespace nubrix::app
