// The telemetry link: one process-wide WebSocket connection to the
// service's telemetry endpoint that writes what the send functions queue,
// announces open play sessions after every connection, and hands what the
// service sends back to the bus. Retries for ever with the progressive
// delay; never blocks a caller.
// Its topics are in metrics/topics.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/chan.h"
#include "base/clock.h"
#include "base/task_set.h"
#include "base/wait_group.h"
#include "event/bus.h"
#include "metrics/send/session.h"
#include "net/progressive_delay.h"
#include "net/websocket.h"
#include "ws/link/link_reader.h"
#include "ws/link/link_slot.h"

namespace nubrix::metrics {

struct ConnectionOptions {
  net::WebsocketDialer* dialer = nullptr;  // null: the shared dialer
  std::shared_ptr<Clock> clock = SystemClockPtr();
  std::chrono::milliseconds ping_wait = ws::kPingWait;
};

// "<template with %s>" filled with the escaped "app-version-windows-386-branch".
std::string TelemetryUrl(std::string_view url_template, std::string_view app_name, std::string_view version,
                         std::string_view branch);

class Connector {
 public:
  Connector(std::stop_token ctx, WaitGroup& wg, event::Client client, std::string url, std::string appName,
            std::string appVersion, std::string appBranch, std::string sn, ConnectionOptions opts);
  ~Connector();
  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;

 private:
  void Run(std::stop_token st);
  void onSession(const SessionEvent& e);
  void connect(std::stop_token st);
  void closeLink();
  void retryLater();
  void write(const std::string& text);

  event::Client busClient;
  ConnectionOptions opts_;
  WaitGroup& wg_;
  std::stop_token ctx_;
  std::string appName, appVersion, appBranch, sn;
  std::string url;
  ChanPtr<bool> connectChan = MakeChan<bool>(1);
  tools::ProgressiveDelay delayConnect;
  ChanPtr<std::string> chanSend;
  std::map<uint16_t, uint64_t> sessions;
  ChanPtr<SessionEvent> chanSession;
  TaskSet tasks_;
  ws::LinkSlot link_{tasks_, opts_.ping_wait};
  std::jthread thread_;
};

// Builds the address, creates the process's connection and signals the
// first connection. The caller owns the connection (destroying it joins
// its tasks); the send functions work from here on.
std::unique_ptr<Connector> Init(std::stop_token ctx, WaitGroup& wg, event::Client client,
                                std::string_view url_template, std::string_view appName,
                                std::string_view appVersion, std::string_view appBranch, std::string_view sn,
                                ConnectionOptions opts = {});

}  // namespace nubrix::metrics
