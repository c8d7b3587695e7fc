/*
 * Closes the owned handle through Winsock; the invalid mark makes a second Close do nothing.
 */
#include <winsock2.h>

#include "net/net_conn.h"

namespace nubrix::net {

void NetConn::Close() {
  if (socket_ != kInvalidSocket) {
    ::closesocket(static_cast<SOCKET>(socket_));
    socket_ = kInvalidSocket;
  }
}

}  // namespace nubrix::net
