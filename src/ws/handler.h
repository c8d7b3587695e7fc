// The `handler` bus component: decodes the service's commands arriving on
// the link, turns them into bus requests for the manager loop (or the
// advertising client), answers those that have an immediate answer, and
// sends the manager's state reports, launch information and messages.
// Its topics are in ws/handler_topics.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <thread>

#include "auth/decoder.h"
#include "auth/uuid.h"
#include "base/chan.h"
#include "base/wait_group.h"
#include "event/bus.h"
#include "game/descriptor/records.h"
#include "ws/handler_topics.h"
#include "ws/protocol.h"

namespace nubrix::ws {

// What `handler/info` carries: game identifier to its state.
using InfoReport = std::map<uint16_t, game::State>;

struct HandlerOptions {
  std::function<std::string()> computer_name;  // null: the system's
  std::function<std::string()> user_name;      // null: the system's
  std::function<std::string()> branch;         // null: the user settings'
};

class Handler {
 public:
  Handler(std::stop_token ctx, WaitGroup& wg, event::Client client, HandlerOptions opts = {});
  ~Handler();
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

 private:
  struct Outcome {
    std::optional<std::string> body;  // raw JSON of an immediate answer
    Error err;
  };

  void Run(std::stop_token st);
  void handle(const std::string& frame);
  Outcome run(const std::string& action, const std::string& data);
  Outcome play(const std::string& data);
  Outcome pidCommand(const std::string& data, const event::Topic<uint16_t>& topic);
  void requestSend(const JsonRpcResponse& r);
  void report(std::string_view action, std::string data);

  event::Client busClient;
  HandlerOptions opts_;
  WaitGroup& wg_;
  std::stop_token ctx_;
  auth::Uuid uuid_{};
  auth::DecoderPtr decoder_;
  // Frames of the service and the manager's answers to them: a burst of
  // commands brings as many answers, and a dropped one leaves a command
  // unanswered (counted and logged by the bus). The identity and the
  // decoder are state: only the newest counts.
  event::Inbox<std::string> handle_{100};
  event::Inbox<auth::Uuid> uuidCh_ = event::Inbox<auth::Uuid>::Latest();
  event::Inbox<auth::DecoderPtr> decoderCh_ = event::Inbox<auth::DecoderPtr>::Latest();
  event::Inbox<InfoReport> info_{100};
  event::Inbox<Message> message_{100};
  event::Inbox<LaunchInfoResponse> launchInfo_{100};
  std::jthread thread_;
};

// {"gamelist": {"<pid>": {"state":..,"progress":..,"eta":..,"speed":..}}}
std::string EncodeInfoResponse(const InfoReport& games);

}  // namespace nubrix::ws
