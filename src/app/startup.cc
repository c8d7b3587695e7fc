#include "app/startup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "app/build_info.h"
#include "app/command_line.h"
#include "app/fault.h"
#include "app/instance_handoff.h"
#include "app/manager_wiring.h"
#include "app/os_signals.h"
#include "app/signal_task.h"
#include "event/bus.h"
#include "log/log.h"
#include "tools/wait_group.h"

namespace nubrix::app {

namespace {

constexpr auto kShutdownWait = std::chrono::seconds(10);

void WriteStderr(const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(2, text.data() + off, text.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// A way for tests to provoke a fault in the main task; the command line
// stays exactly the agent's own.
void MaybeInjectFault() {
  const char* what = std::getenv("NUBRIX_TEST_FAULT");
  if (!what) return;
  std::string w = what;
  if (w == "throw") throw std::runtime_error("injected fault");
  if (w == "segv") {
    volatile int* p = nullptr;
    *p = 1;
  }
}

// The branch this run works for.
std::string CurrentBranch(const CommandLine& flags) {
  // Until the settings store is wired, the branch comes from the command
  // line alone, normalised the way the store would.
  for (const char* known : {"pr", "test", "beta", "custom"}) {
    if (flags.branch == known) return flags.branch;
  }
  return "pr";
}

class Agent {
 public:
  explicit Agent(std::vector<std::string> argv) : argv_(std::move(argv)) {}

  int Run();

 private:
  void SetUpLogging();
  int Shutdown();

  std::vector<std::string> argv_;
  CommandLine flags_;
  std::string branch_;

  // Declared in the order of their making so that destruction closes them
  // in the reverse order, on every way out.
  std::stop_source ctx_;
  ChanPtr<int> signals_ = MakeChan<int>(1);
  std::unique_ptr<OsSignalWatcher> os_signals_;
  QuitLatch quit_ui_;
  std::optional<SignalTask> signal_task_;
  WaitGroup wg_;
  std::shared_ptr<event::Bus> bus_;
  std::optional<event::Client> manager_;
  std::optional<event::Client> metrics_;
  ManagerQueues queues_;
};

void Agent::SetUpLogging() {
  log::Process().Add(log::CreateWriterLogger(1, log::kDebug));
  if (flags_.no_log_file) return;
  auto [exe, err] = ExecutablePath();
  if (err) return;
  log::AddFileLogger(log::kDebug, log::LogPathForExecutable(exe));
}

int Agent::Run() {
  const std::string program = argv_.empty() ? "nubrix-agent" : argv_[0];
  std::vector<std::string> args;
  if (!argv_.empty()) args.assign(argv_.begin() + 1, argv_.end());
  ParsedCommandLine parsed = ParseCommandLine(program, args);
  if (parsed.outcome != FlagSet::Outcome::kOk) {
    WriteStderr(parsed.output);
    return ExitCodeFor(parsed.outcome);
  }
  flags_ = parsed.flags;

  SetUpLogging();
  log::Debug("Args: %v", argv_);
  log::Debug("Flags: branch:'%v' update:'%v' silent:%v launch_game:%v uri:'%v'", flags_.branch, flags_.update,
             flags_.silent, flags_.launch_game, flags_.uri);

  // Storing -branch comes here, before the first use of the service
  // configuration, once the settings store is wired.
  branch_ = CurrentBranch(flags_);

  // The remote logger joins the process logger here (telemetry).

  log::Info("Start v%s (%s/%s-%s)", kVersion, branch_, kOs, kArch);
  MaybeInjectFault();

  // TLS trust with the extra root certificates, then the language, come
  // here (network layer, settings).

  // The instance mutex and the message window are made here; from then on
  // every way out closes them (platform layer). Without them every start
  // behaves as the working instance.
  UpdateModeActions update_actions{
      .acquire_mutex = [](std::chrono::milliseconds) { return Error(); },
      .notify_running_instance = [] {},
      .update_get = [] { return Result<bool>(false); },
      .update_apply = [] { return Error(); },
      .update_clear = [] { return Error(); },
  };
  UpdateModeOutcome update = RunUpdateMode(flags_.update, update_actions);
  if (!update.go_on) return update.exit_code;

  // Quit signals: the operating system's, and later the manager loop's.
  auto [watcher, werr] = WatchQuitSignals(signals_);
  if (werr) log::Error("Fail watch signals: %v", werr);
  os_signals_ = std::move(watcher);
  signal_task_.emplace(signals_, ctx_, [this] { quit_ui_.Release(); });

  // The games folder is logged here, and the start-up entry and the URI
  // protocol are installed (settings, platform layer).

  bus_ = event::NewBus(ctx_.get_token());
  manager_ = bus_->NewClient("manager");
  metrics_ = bus_->NewClient("metrics");
  // Telemetry starts here with the `metrics` client.

  queues_ = WireManager(*bus_, *manager_, MakeChan<event::Event>(1), MakeChan<event::Event>(1));

  // The components are constructed here, each with the context, the wait
  // group and a client of its own name; then the manager loop starts.

  manager_->Publish("authenticator/start");
  manager_->Publish("connector/start");

  // Game discovery starts here with a fresh `game` client.

  // The tray runs here on the main thread until it quits.
  quit_ui_.Wait();
  return Shutdown();
}

int Agent::Shutdown() {
  log::Debug("Exiting");
  bool ended = wg_.WaitFor(kShutdownWait);
  log::Debug("Exit");
  // The message window, then the mutex, are closed here.
  if (!ended) {
    // A component that does not stop must not keep the process alive; its
    // task cannot be joined, so end without running destructors.
    std::_Exit(kExitOk);
  }
  return kExitOk;
}

}  // namespace

int RunAgent(const std::vector<std::string>& argv) {
  Agent agent(argv);
  return agent.Run();
}

}  // namespace nubrix::app
