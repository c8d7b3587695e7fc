// The manager loop on a real bus, with the other components played by the
// test: a probe publishes what they would publish and records what the loop
// sends them. The service's descriptors, the browser, the file manager, the
// screen saver, the self-updater, discovery and the windows are fakes that
// record their calls; the registry and the games folder are private to the
// test; time is a FakeClock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/manager.h"
#include "app/os_signals.h"
#include "auth/topics.h"
#include "distribution/topics.h"
#include "game/launcher/launcher_topics.h"
#include "game/discovery/topics.h"
#include "gui/base/topics.h"
#include "korvex/topics.h"
#include "metrics/topics.h"
#include "ws/connector_topics.h"
#include "ws/handler_topics.h"
#include "../platform/registry_test_env.h"

namespace nubrix::app::testing {

namespace fs = std::filesystem;
namespace t = nubrix::topics;
using namespace std::chrono_literals;
using distribution::Subject;
using game::State;

inline constexpr auto kWait = 10s;

// A window system whose answers the test chooses.
class FakeUi : public Ui {
 public:
  Result<bool> Confirm(const std::string& title, const std::string& text, std::stop_token) override {
    std::lock_guard lk(mu);
    confirms.push_back(title + "|" + text);
    return confirm_answer;
  }
  Error OpenSettings(SettingsData& data, const event::Client& client, std::stop_token) override {
    std::lock_guard lk(mu);
    opened_with = data;
    settings_client = client.name();
    if (settings_choice) data = *settings_choice;
    return {};
  }
  Error OpenAccounts(const event::Client& client, std::stop_token) override {
    std::lock_guard lk(mu);
    accounts_client = client.name();
    return {};
  }
  Error OpenWindowBanners(const std::vector<korvex::WindowBanner>& banners, const event::Client& client,
                          std::stop_token) override {
    std::lock_guard lk(mu);
    window_banners.push_back(banners.size());
    banner_client = client.id();
    return {};
  }
  Error PushToast(const ToastContent& toast, std::stop_token) override {
    std::lock_guard lk(mu);
    toasts.push_back(toast.Text);
    if (failing_toasts.contains(toast.Text)) return Error("toast refused");
    return {};
  }

  std::mutex mu;
  bool confirm_answer = false;
  std::vector<std::string> confirms;
  std::optional<SettingsData> settings_choice;  // the user's choices; none: cancelled
  std::optional<SettingsData> opened_with;
  std::string settings_client, accounts_client;
  std::vector<size_t> window_banners;
  event::ClientId banner_client{};
  std::vector<std::string> toasts;
  std::set<std::string> failing_toasts;
};

class ManagerHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    stop_ = std::stop_source();
    {
      std::lock_guard lk(mu_);
      service_.clear();
      fetched_.clear();
      hold_fetches_ = false;
      fetches_started_ = 0;
      hold_saver_ = false;
      saver_asks_ = 0;
      urls_.clear();
      folders_.clear();
      searches_.clear();
      auto_run_.clear();
    }
    games_dir_ = fs::path(registry_.dir()) / "games";
    fs::create_directories(games_dir_);
    settings::SettingsEnv senv;
    senv.executable_path = [this] { return Result<std::string>((fs::path(registry_.dir()) / "agent").string()); };
    senv.user_locale_name = [] { return Result<std::string>(std::string("en-US")); };
    senv.path_root = [this](const std::string&) { return registry_.dir(); };
    settings_.emplace(senv);
    // The phrases the loop fills in (link confirmation, tray balloon).
    ASSERT_FALSE(settings::ApplyTranslations("en_US"));
    settings_->SetBranch(branch_);
    settings_->SetGamesDir(games_dir_.string());
    settings_->SetAutoStart(false);
    ASSERT_FALSE(config_.setData(R"({"download-url":"https://dl.test/distr",
        "urls":{"play":"https://play.test/?ap=%s&reason=%s","play-pid":"https://play.test/?ap=%s&pid=%d&reason=%s",
                "error":"https://play.test/?error=%s"}})"));

    bus_ = event::NewBus(stop_.get_token());
    probe_ = bus_->NewClient("probe");
    marker_ = probe_.SubscribeNewChannel(kMarker);
    Listen(t::handler::kInfo, info_);
    Listen(t::handler::kMessage, messages_);
    Listen(t::handler::kLaunchInfo, launch_info_);
    Listen(t::handler::kUuid, handler_uuid_);
    Listen(t::distribution::kRequest, tasks_);
    Listen(t::distribution::kCancelRequest, cancels_);
    Listen(t::launcher::kRequest, launches_);
    Listen(t::launcher::kRequestStop, stops_);
    Listen(t::korvex::kGamesDownloaded, downloaded_);
    Listen(t::korvex::kPing, pings_);
    Listen(t::korvex::kView, views_);
    Listen(t::korvex::kSetSettings, korvex_settings_);
    Listen(t::tray::kDone, tray_done_);
    Listen(t::tray::kNotify, tray_notify_);
    Listen(t::tray::kConnectionState, tray_conn_);
    Listen(t::connector::kStart, connector_start_);
    Listen(t::gui_banners::kClose, banner_close_);
    Listen(t::authenticator::kRequestCheckLinkAccount, check_link_);
    Listen(t::authenticator::kRequestLinkAccount, link_);
    manager_client_ = bus_->NewClient("manager");
    queues_ = WireManager(*bus_, manager_client_, event::Inbox<event::NoData>(1), event::Inbox<event::NoData>(1));
  }

  void TearDown() override {
    {
      std::lock_guard lk(mu_);
      hold_saver_ = false;
      fetch_cv_.notify_all();
    }
    manager_.reset();
    stop_.request_stop();
  }

  void Start(ManagerStart start = {.open_play = false}) {
    ManagerEnv env;
    env.clock = clock_;
    env.settings = &*settings_;
    env.config = &config_;
    env.os_id = "windows";
    env.arch_id = "386";
    env.fetch_descriptor = [this](const std::string& url, std::stop_token st) -> Result<game::DistributiveConfig> {
      std::unique_lock lk(mu_);
      fetched_.push_back(url);
      ++fetches_started_;
      fetch_cv_.notify_all();
      // A held fetch waits as a slow service would, giving way to a stop.
      if (!fetch_cv_.wait(lk, st, [this] { return !hold_fetches_; })) return Error("stopped");
      for (const auto& [pid, d] : service_) {
        if (url.starts_with("https://dl.test/distr/" + std::to_string(pid) + "/")) return d;
      }
      return Error("not found");
    };
    env.open_url = [this](const std::string& url) {
      std::lock_guard lk(mu_);
      urls_.push_back(url);
    };
    env.open_folder = [this](const std::string& path) {
      std::lock_guard lk(mu_);
      folders_.push_back(path);
      return Error();
    };
    env.set_auto_run = [this](bool on) {
      std::lock_guard lk(mu_);
      auto_run_.push_back(on);
      return Error();
    };
    env.screen_saver_running = [this] {
      std::unique_lock lk(mu_);
      ++saver_asks_;
      fetch_cv_.notify_all();
      // A held question waits as a slow desktop would (released at the
      // latest by TearDown).
      fetch_cv_.wait(lk, [this] { return !hold_saver_; });
      return screen_saver_.load();
    };
    env.update_get = [this](std::stop_token) {
      ++update_checks_;
      return Result<bool>(update_starts_.load());
    };
    env.search_games = [this](event::Client client) {
      std::lock_guard lk(mu_);
      searches_.push_back(client.name());
    };
    env.shortcuts.desktop_dir = [this] { return registry_.dir(); };
    env.ui = &ui_;
    manager_.emplace(stop_.get_token(), bus_, manager_client_, queues_, signals_, std::move(env), start);
    Flush();
  }

  // Records every event of `topic` in `inbox`.
  template <class T>
  void Listen(const event::Topic<T>& topic, event::Inbox<T>& inbox) {
    inbox = event::Inbox<T>(256);
    probe_.Subscribe(topic, inbox);
  }

  // Publishes as the component `sender` would.
  template <class T>
  void Send(const event::Topic<T>& topic, T data, const std::string& sender = "probe") {
    bus_->NewClient(sender).Publish(topic, std::move(data));
  }
  void Signal(const event::Topic<event::NoData>& topic, const std::string& sender = "probe") {
    bus_->NewClient(sender).Publish(topic);
  }

  // Everything posted so far has reached its queues.
  void Flush() {
    probe_.Publish(kMarker);
    ASSERT_TRUE(marker_.PopFor(kWait, std::stop_token()));
  }
  // Everything posted so far has been handled by the loop, descriptor
  // fetches and screen-saver questions included (no fetch may be held).
  void Settle() {
    SettleLoop();
    ASSERT_TRUE(EventuallyTrue([&] { return manager_->PendingLoopWork() == 0; }))
        << "a descriptor fetch does not end";
    SettleLoop();
  }
  // Everything posted so far has reached the loop's handlers: a request it
  // always answers, twice, since the loop serves its ready queues in turn.
  // Fetches may still be under way.
  void SettleLoop() {
    for (int i = 0; i < 2; ++i) {
      Send(t::handler::kRequestStop, kSettlePid);
      for (;;) {
        auto got = stops_.PopFor(kWait, std::stop_token());
        ASSERT_TRUE(got) << "the loop does not answer";
        if (got->Data == kSettlePid) break;
        stopped_.push_back(got->Data);
      }
    }
  }

  template <class T>
  T Next(const event::Inbox<T>& inbox) {
    auto got = inbox.PopFor(kWait, std::stop_token());
    EXPECT_TRUE(got) << "nothing arrived";
    return got ? std::move(got->Data) : T{};
  }
  // Nothing (more) arrived once the loop has handled what was sent.
  template <class T>
  bool Quiet(const event::Inbox<T>& inbox) {
    Settle();
    return !inbox.TryPop().has_value();
  }
  template <class Pred>
  static bool EventuallyTrue(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // The next state report, for one game.
  State NextState(uint16_t pid) {
    auto report = Next(info_);
    EXPECT_EQ(report.size(), 1u);
    EXPECT_TRUE(report.contains(pid));
    return report[pid];
  }
  int NextStateCode(uint16_t pid) { return NextState(pid).state; }
  std::string NextError(uint16_t pid) {
    ws::Message m = Next(messages_);
    EXPECT_EQ(m.Pid, pid);
    EXPECT_EQ(m.Type, "error");
    return m.Code;
  }

  // The service's descriptor of a game at build `id`, with two launch
  // variants ("main" for everyone, "eu" only for de_DE in region eu).
  static game::DistributiveConfig Descriptor(uint16_t pid, const std::string& id, const std::string& dir = "") {
    game::DistributiveConfig d;
    d.pid = pid;
    d.titles = std::map<std::string, std::string>{{"en_US", "Game " + std::to_string(pid) + " title"}};
    game::LaunchConfig eu;
    eu.label = "eu";
    eu.locales = std::vector<std::string>{"de_DE"};
    eu.regions = std::vector<std::string>{"eu"};
    eu.main.path = "eu.exe";
    game::LaunchConfig all;
    all.label = "main";
    all.locales = std::vector<std::string>{"*"};
    all.regions = std::vector<std::string>{"*"};
    all.main.path = "game.exe";
    d.launch = std::vector<game::LaunchConfig>{eu, all};
    d.install.id = id;
    d.install.directory = dir.empty() ? "game" + std::to_string(pid) : dir;
    return d;
  }
  void Serve(const game::DistributiveConfig& d) {
    std::lock_guard lk(mu_);
    service_[d.pid] = d;
  }
  // A game installed at build `id`, found by discovery in `state`.
  fs::path Install(uint16_t pid, const std::string& id, int state = game::kStateInstalled) {
    game::DistributiveConfig d = Descriptor(pid, id);
    fs::path dir = games_dir_ / d.install.directory;
    fs::create_directories(dir);
    EXPECT_FALSE(d.Save((dir / game::kInfoFileName).string()));
    game::Info info{pid, dir.string(), id, d, State{.state = state}};
    Send(t::game::kFound, info, "game");
    Settle();
    return dir;
  }
  static game::DistributiveConfig ReadInfo(const fs::path& dir) {
    auto [d, err] = game::LoadDistributionConfig((dir / game::kInfoFileName).string());
    EXPECT_FALSE(err) << err.Text();
    return d;
  }
  void Authorize() {
    auth::State s;
    s.Authorized = true;
    s.Uuid = kAid;
    Send(t::authenticator::kState, s, "authenticator");
  }
  // Descriptor fetches wait (as on a slow service) until released.
  void HoldFetches() {
    std::lock_guard lk(mu_);
    hold_fetches_ = true;
  }
  void ReleaseFetches() {
    std::lock_guard lk(mu_);
    hold_fetches_ = false;
    fetch_cv_.notify_all();
  }
  // Waits until `n` fetches have begun in all.
  void AwaitFetchesStarted(int n) {
    std::unique_lock lk(mu_);
    ASSERT_TRUE(fetch_cv_.wait_for(lk, kWait, [&] { return fetches_started_ >= n; })) << "no fetch began";
  }
  std::vector<std::string> Urls() {
    std::lock_guard lk(mu_);
    return urls_;
  }

  static constexpr uint16_t kSettlePid = 65535;
  static constexpr auth::Uuid kAid{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 1, 2, 3, 4, 5, 6, 7, 8};
  static constexpr event::Topic<event::NoData> kMarker{"probe/marker"};

  platform::testing::ScopedRegistryHome registry_;
  fs::path games_dir_;
  std::string branch_ = "pr";
  std::optional<settings::Settings> settings_;
  settings::Config config_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  FakeUi ui_;
  std::atomic<bool> screen_saver_{false};
  std::atomic<int> update_checks_{0};
  std::atomic<bool> update_starts_{false};

  std::mutex mu_;
  std::map<uint16_t, game::DistributiveConfig> service_;
  std::vector<std::string> fetched_, urls_, folders_, searches_;
  std::vector<bool> auto_run_;
  // Held fetches wait until released; the count of fetches begun.
  std::condition_variable_any fetch_cv_;
  bool hold_fetches_ = false;
  int fetches_started_ = 0;
  // The screen-saver question, held the same way; how often it was asked.
  bool hold_saver_ = false;
  int saver_asks_ = 0;

  std::stop_source stop_;
  std::shared_ptr<event::Bus> bus_;
  event::Client probe_;
  event::Inbox<event::NoData> marker_;
  event::Client manager_client_;
  ManagerQueues queues_;
  ChanPtr<int> signals_ = MakeChan<int>(1);
  std::optional<Manager> manager_;

  event::Inbox<StateReport> info_;
  event::Inbox<ws::Message> messages_;
  event::Inbox<ws::LaunchInfoResponse> launch_info_;
  event::Inbox<auth::Uuid> handler_uuid_;
  event::Inbox<Subject> tasks_, cancels_;
  event::Inbox<game::LaunchRequest> launches_;
  event::Inbox<uint16_t> stops_;
  std::vector<uint16_t> stopped_;  // stop requests other than Settle's
  event::Inbox<std::map<uint16_t, int64_t>> downloaded_;
  event::Inbox<event::NoData> pings_, connector_start_;
  event::Inbox<std::string> views_, tray_notify_;
  event::Inbox<korvex::FilterParams> korvex_settings_;
  event::Inbox<int> tray_done_;
  event::Inbox<bool> tray_conn_;
  event::Inbox<event::ClientId> banner_close_;
  event::Inbox<auth::CheckLinkAccountRequest> check_link_;
  event::Inbox<auth::LinkAccountRequest> link_;
};

}  // namespace nubrix::app::testing
