// The `connector` bus component: keeps the agent's WebSocket link to the
// service. It asks the authenticator for the address, dials, hands every
// text frame to the bus, writes the frames others send, watches the
// server's pings and reports the link state; the manager's answer to a
// lost link (a new `connector/start`) drives the next attempt.
// Its topics are in ws/connector_topics.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "base/chan.h"
#include "base/clock.h"
#include "base/task_set.h"
#include "base/wait_group.h"
#include "event/bus.h"
#include "net/progressive_delay.h"
#include "net/websocket.h"
#include "ws/connector_topics.h"
#include "ws/link/link_reader.h"
#include "ws/link/link_slot.h"

namespace nubrix::ws {

// Frames to send that may wait while the connector writes.
inline constexpr size_t kSendQueueCapacity = 100;

struct ConnectorOptions {
  net::WebsocketDialer* dialer = nullptr;  // null: the shared dialer
  std::shared_ptr<Clock> clock = SystemClockPtr();
  // How long the server may stay without pinging before the link is
  // considered dead.
  std::chrono::milliseconds ping_wait = kPingWait;
  // A fixed wait before each redial in place of the back-off (tests).
  std::optional<std::chrono::milliseconds> reconnect_wait;
};

class Connector {
 public:
  Connector(std::stop_token ctx, WaitGroup& wg, event::Client client, ConnectorOptions opts = {});
  ~Connector();
  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;

 private:
  void Run(std::stop_token st);
  void onStart();
  void connect(std::stop_token st);
  void closeLink(bool count_failure);

  event::Client busClient;
  ConnectorOptions opts_;
  WaitGroup& wg_;
  std::stop_token ctx_;

  std::string url;
  ChanPtr<bool> connectChan = MakeChan<bool>(1);
  tools::ProgressiveDelay delayConnect;
  bool firstStart = true;
  int64_t failedDials = 0;

  event::Inbox<event::NoData> start_;
  event::Inbox<auth::WsUrl> wsUrl_;
  // Room for a burst: the bus drops what does not fit, and a state report
  // followed at once by an error message (a failed update starting its
  // check) must not lose either.
  event::Inbox<std::string> send_{kSendQueueCapacity};
  TaskSet tasks_;
  LinkSlot link_{tasks_, opts_.ping_wait};
  std::jthread thread_;
};

}  // namespace nubrix::ws
