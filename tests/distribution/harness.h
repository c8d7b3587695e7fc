// A bus, a distribution manager and an observer of its topics, on an
// in-memory service.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "../pack/content_fake_http.h"
#include "../pack/content_test_package.h"
#include "distribution/manager.h"
#include "event/bus.h"
#include "metrics/send/send.h"

namespace nubrix::distribution::testing {

using pack::testing::FakeHttp;

inline constexpr char kBase[] = "https://dl.test/distr";

// Gathers the writer's pieces in memory; an error gives an empty string, not a partial manifest.
inline std::string Compressed(const pack::Meta& meta) {
  std::string out;
  Error err = pack::WriteCompressedMeta(meta, [&](std::span<const uint8_t> d) {
    out.append(reinterpret_cast<const char*>(d.data()), d.size());
    return Error();
  });
  return err ? std::string() : out;
}

// Serves build `build` of game `pid`.
inline void ServeBuild(FakeHttp& http, uint16_t pid, const std::string& build, const pack::Meta& meta,
                       const std::string& contents) {
  std::string dir = std::string(kBase) + "/" + std::to_string(pid) + "/" + build + "/linux-amd64.";
  http.Serve(dir + "meta", Compressed(meta));
  http.Serve(dir + "contents", contents);
}

// Two bus clients stand on either side of the manager: the requester publishes requests and
// cancels, and the observer collects what the manager reports in inboxes that the tests read.
class Harness {
 public:
  // `created_for_game`: the folders the agent made itself (null: none).
  // `adjust` changes the workers' environment before the manager starts.
  explicit Harness(std::shared_ptr<Clock> clock = SystemClockPtr(),
                   std::function<bool(uint16_t, const std::string&)> created_for_game = {},
                   const std::function<void(Environment&)>& adjust = {}) {
    bus_ = event::NewBus(stop_.get_token());
    // The observer subscribes before the manager exists, so it cannot miss an early report.
    observer_ = bus_->NewClient("test");
    observer_.Subscribe(topics::distribution::kDone, done_);
    observer_.Subscribe(topics::distribution::kFail, fail_);
    observer_.Subscribe(topics::distribution::kStatus, status_);
    Environment env;
    env.download_base_url = [] { return std::string(kBase); };
    env.branch = [] { return std::string("pr"); };
    env.os_id = "linux";
    env.arch_id = "amd64";
    // The workers get a plain pointer to the harness's own member, which therefore has to outlive
    // them.
    env.http = &http;
    env.clock = clock;
    env.created_for_game = std::move(created_for_game);
    env.progress_interval = std::chrono::milliseconds(20);
    env.pipeline.group_window = std::chrono::milliseconds(20);
    env.pipeline.supervisor_tick = std::chrono::milliseconds(200);
    // Runs after the defaults are set, so a test can replace any of them, and before the manager
    // receives the environment.
    if (adjust) adjust(env);
    manager_ = NewManager(stop_.get_token(), wg_, bus_->NewClient("distribution"), env);
    requester_ = bus_->NewClient("manager");
  }
  ~Harness() {
    // The order matters: ask for the stop, give the workers up to 30 s to leave, and only then
    // drop the manager, while the bus and the fake HTTP service still exist.
    stop_.request_stop();
    wg_.WaitFor(std::chrono::seconds(30));
    manager_.reset();
  }

  void Request(const Subject& s) { requester_.Publish(topics::distribution::kRequest, s); }
  void Cancel(uint16_t pid) {
    Subject s;
    // A cancel names its task by the game alone; the other fields keep their defaults.
    s.Pid = pid;
    requester_.Publish(topics::distribution::kCancelRequest, s);
  }

  // The next $/done subject, if one comes within the time-out.
  std::optional<Subject> NextDone(std::chrono::seconds t = std::chrono::seconds(60)) {
    auto ev = done_.PopFor(t, {});
    if (!ev) return std::nullopt;
    return ev->Data;
  }
  std::optional<Fail> NextFail(std::chrono::seconds t = std::chrono::seconds(60)) {
    auto ev = fail_.PopFor(t, {});
    if (!ev) return std::nullopt;
    return ev->Data;
  }
  // The inboxes are open to tests that must show that nothing arrived, for example by a size of 0.
  const event::Inbox<Subject>& done() { return done_; }
  const event::Inbox<Fail>& fail() { return fail_; }
  const event::Inbox<Notification>& status() { return status_; }
  Manager& manager() { return *manager_; }

  FakeHttp http;

 private:
  std::stop_source stop_;
  WaitGroup wg_;
  std::shared_ptr<event::Bus> bus_;
  event::Client observer_;
  event::Client requester_;
  event::Inbox<Subject> done_{16};
  event::Inbox<Fail> fail_{16};
  event::Inbox<Notification> status_{1000};
  std::unique_ptr<Manager> manager_;
};

}  // namespace nubrix::distribution::testing
