// The send side of telemetry: any task may report an event at any time
// without waiting. Messages are serialised here and offered to the queue
// the telemetry connection drains; before the connection exists, or when
// its queue is full, they are dropped. Registered secrets are scrubbed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/chan.h"

namespace nubrix::metrics {

inline constexpr size_t kSendQueueCapacity = 100;

// Creates the process-wide queue of finished messages (once; later calls
// return the same queue). The connection's Init calls it and drains it.
ChanPtr<std::string> InitSendQueue();
// The queue, or null while nothing has called InitSendQueue.
ChanPtr<std::string> GetSendQueue();

// Puts a finished message into the queue without waiting, with registered
// secrets scrubbed (log/redact.h); dropped before InitSendQueue or when the
// queue is full. Every message bound for the telemetry link goes through
// here (the remote logger's included), so none carries a secret in clear.
void Offer(std::string_view message);

// {"action": action, "data": {"pid": pid}}
void SendPidAction(std::string_view action, uint16_t pid);
// {"action": "error", "data": {"error": text}}
void SendError(std::string_view text);

// The serialised forms (shared with the connection side).
std::string PidEventJson(std::string_view action, uint16_t pid);
std::string ErrorEventJson(std::string_view text);

// Forgets the queue, as before InitSendQueue (tests only).
void ResetSendQueueForTest();

}  // namespace nubrix::metrics
