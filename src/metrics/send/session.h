// Play sessions for telemetry: the launcher reports each start and stop
// here without waiting; the connection keeps the sessions that are open and
// announces them again after every reconnection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/chan.h"

namespace nubrix::metrics {

inline constexpr size_t kSessionQueueCapacity = 2;

struct SessionEvent {
  std::string Action;  // "play-start" or "play-stop"
  uint16_t Pid = 0;
  uint64_t Sid = 0;
};

// The process-wide queue the connection drains (made once by Init).
ChanPtr<SessionEvent> InitSessionQueue();
ChanPtr<SessionEvent> GetSessionQueue();
void ResetSessionQueueForTest();

// Queues a session start or stop; `sid` is read as a signed decimal number
// (0 when it is not one). Dropped before Init or when the queue is full.
void handleSessionEvent(std::string_view action, uint16_t pid, std::string_view sid);

// {"action": .., "data": {"pid": .., "sid": ..}}
std::string SessionEventJson(const SessionEvent& e);

}  // namespace nubrix::metrics
