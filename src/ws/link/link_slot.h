// The one open link of a component that keeps a WebSocket connection to
// the service (the remote-control connector, the telemetry connection).
// Its reader runs as a task of the owner's; when the reading ends it
// reports the link's generation on Ended(), so that a late report from an
// old link cannot close a newer one. Used from the owner's loop only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/chan.h"
#include "base/error.h"
#include "base/task_set.h"
#include "net/websocket.h"

namespace nubrix::ws {

// "<status> <body>" of a refused upgrade, "<nil>" for any other dial error.
std::string HandshakeText(const Error& err);

class LinkSlot {
 public:
  LinkSlot(TaskSet& tasks, std::chrono::milliseconds ping_wait) : tasks_(tasks), ping_wait_(ping_wait) {}

  bool IsOpen() const { return link_ != nullptr; }

  // Holds `link` and starts its reader: text frames go to `on_text`, the
  // error that ended the reading to `on_end`, then the generation to
  // Ended(). The reader ends when the link is closed, never on a stop of
  // its own, so a shutdown's close frame still goes out.
  void Open(std::unique_ptr<net::WsConn> link, std::function<void(std::string)> on_text,
            std::function<void(const Error&)> on_end);

  // Whether `generation`, reported on Ended(), is the open link's.
  bool IsCurrent(uint64_t generation) const { return link_ && generation == generation_; }
  const ChanPtr<uint64_t>& Ended() const { return ended_; }

  // Sends a text frame. A broken link shows up in the reader; without a
  // link the frame is lost.
  void Write(const std::string& text);

  // Says goodbye (the peer may be gone already) and drops the link.
  void Close();

 private:
  TaskSet& tasks_;
  std::chrono::milliseconds ping_wait_;
  std::shared_ptr<net::WsConn> link_;
  uint64_t generation_ = 0;
  ChanPtr<uint64_t> ended_ = MakeChan<uint64_t>(1);
};

}  // namespace nubrix::ws
