// The reference service on loopback and a probe client on a real bus: the
// probe plays the parts of the authenticator and the manager loop.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "devservice/launcher/launcher.h"
#include "event/bus.h"
#include "net/websocket.h"
#include "net_test_util.h"
#include "../event/topic_probe.h"

namespace nubrix::ws::testing {

using namespace std::chrono_literals;
using Json = nlohmann::json;

#ifdef NUBRIX_DEVSERVICE_BINARY
// One service per test suite; its CA is the only root the agent trusts.
class Service {
 public:
  Service() {
    dir_ = std::filesystem::temp_directory_path() / ("nubrix-ws-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "certs");
    Error err = svc_.Start(NUBRIX_DEVSERVICE_BINARY,
                           {"--data-dir", (dir_ / "data").string(), "--ws", "/ws", "--ws", "/metrics"});
    EXPECT_FALSE(err) << err.Text();
    setenv("SSL_CERT_FILE", svc_.ca_file().c_str(), 1);
    setenv("SSL_CERT_DIR", (dir_ / "certs").c_str(), 1);
  }
  ~Service() {
    svc_.Stop();
    std::filesystem::remove_all(dir_);
  }

  std::string WsUrl(const std::string& path = "/ws") const {
    return "wss://127.0.0.1:" + std::to_string(svc_.https_port()) + path;
  }
  Json Admin(const std::string& method, const std::string& path, const std::string& body = "") const {
    auto [reply, err] = svc_.Admin(method, path, body);
    EXPECT_FALSE(err) << err.Text();
    Json j = Json::parse(reply.body, nullptr, false);
    return j.is_discarded() ? Json() : j;
  }
  // Frames of one kind the agent sent on `path`.
  std::vector<std::string> Received(const std::string& kind, const std::string& path = "/ws") const {
    std::vector<std::string> out;
    const Json all = Admin("GET", "/ws/received?path=" + path);
    for (const auto& r : all["received"]) {
      if (r["kind"] == kind) out.push_back(r.value("data", ""));
    }
    return out;
  }
  // Polls the service (a safety net of a few seconds) until `pred` holds.
  template <class Pred>
  bool Eventually(Pred pred) const {
    for (int i = 0; i < 500; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  int SessionCount(const std::string& path = "/ws") const {
    int n = 0;
    const Json all = Admin("GET", "/ws/sessions");
    for (const auto& s : all["sessions"]) n += s["path"] == path;
    return n;
  }
  const devservice::Launcher& launcher() const { return svc_; }

 private:
  std::filesystem::path dir_;
  devservice::Launcher svc_;
};
#endif

inline std::unique_ptr<net::WebsocketDialer> LoopbackWsDialer() {
  net::WebsocketDialerOptions o;
  o.dial = net::testing::LoopbackDial();
  o.use_proxy = false;
  o.env = net::testing::FixedEnv({});
  return net::NewWebsocketDialer(std::move(o));
}

// A bus of its own with a probe client watching the given topics (on roomy
// queues); the probe plays the component's peers.
struct ProbeBus {
  std::stop_source stop_;
  std::shared_ptr<event::Bus> bus_ = event::NewBus(stop_.get_token());
};

// ProbeBus comes first: the bus exists before the probe's client.
class Probe : private ProbeBus, public event::testing::TopicProbe {
 public:
  template <class... T>
  explicit Probe(const event::Topic<T>&... topics) : TopicProbe(bus_->NewClient("probe")) {
    Watch(topics...);
  }
  ~Probe() { stop_.request_stop(); }

  event::Bus& bus() { return *bus_; }
  std::stop_token ctx() { return stop_.get_token(); }
  void Stop() { stop_.request_stop(); }
};

}  // namespace nubrix::ws::testing
