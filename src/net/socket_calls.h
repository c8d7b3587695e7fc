// The few socket calls whose system interfaces differ: TCP keep-alive
// timing and waiting on the resolver's sockets. Only for .cc files of this
// folder.
#pragma once

#include <chrono>
#include <span>

#include "net/net_conn.h"

namespace nubrix::net {

// Turns keep-alive probes on for a connected TCP socket: the first after
// `period` of silence, then one every `period`. Best effort: a system that
// refuses keeps its own timing.
void SetTcpKeepAlive(NativeSocket s, std::chrono::seconds period);

// One socket to wait on and what it became.
struct SocketWait {
  NativeSocket socket = kInvalidSocket;
  bool want_read = false;
  bool want_write = false;
  bool readable = false;  // also set on an error or hang-up, so the reader sees it
  bool writable = false;
};

// Waits up to `timeout_ms` for any socket of `sockets` to be ready; returns
// how many are (0 on a timeout or when there are none, which still waits),
// or -1 when the wait itself failed.
int WaitSockets(std::span<SocketWait> sockets, int timeout_ms);

}  // namespace nubrix::net
