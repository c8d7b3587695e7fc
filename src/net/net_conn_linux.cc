/*
 * Closes the descriptor a NetConn owns; the invalid mark makes a second Close do nothing.
 */
#include <unistd.h>

#include "net/net_conn.h"

namespace nubrix::net {

void NetConn::Close() {
  if (socket_ != kInvalidSocket) {
    ::close(static_cast<int>(socket_));
    socket_ = kInvalidSocket;
  }
}

}  // namespace nubrix::net
