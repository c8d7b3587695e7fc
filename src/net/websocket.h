// The shared WebSocket dialer: ws and wss through the dial function and the
// environment's proxy, a 45 s handshake limit, text and binary messages,
// no compression. Plain interface; the Beast machinery stays in the .cc.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "net/net_conn.h"
#include "net/proxy.h"
#include "net/tls_config.h"
#include "base/error.h"

namespace nubrix::net {

enum class WsMessageType { kText = 1, kBinary = 2 };

struct WsMessage {
  WsMessageType type = WsMessageType::kText;
  std::string data;
};

// Payload of the dial error when the server answered the upgrade request
// with something else ("websocket: bad handshake").
struct WsHandshakeResponse {
  int status = 0;
  HttpHeaders headers;
  std::string body;
};

// Payload of the read error when the peer closed the link with a close
// frame ("websocket: close 1000 (normal)").
struct WsCloseError {
  uint16_t code = 0;
  std::string reason;
};

// One open link. One thread may read while others write; writes are
// serialised with each other and with the pongs the connection sends, so a
// control frame never lands inside a data frame.
class WsConn {
 public:
  virtual ~WsConn() = default;

  // Blocks until the next whole text or binary message. Pings are answered
  // inside (see SetPingHandler); a close frame from the peer or a closed
  // connection ends reading with an error.
  virtual Result<WsMessage> ReadMessage() = 0;

  // Writes one message; a write not finished within `deadline` breaks the
  // connection and fails.
  virtual Error WriteMessage(WsMessageType type, std::string_view data,
                             std::chrono::milliseconds deadline = std::chrono::seconds(10)) = 0;

  // Called on the reading thread, with the payload, for every ping the
  // server sends. The connection itself answers each ping with a pong
  // carrying the same payload (write limit one second), so the handler only
  // observes (for example to reset a ping-wait timer).
  virtual void SetPingHandler(std::function<void(std::string_view payload)> handler) = 0;

  // Sends a close frame (e.g. 1000, "") within `deadline`. Does not wait for
  // the peer's answer and does not close the network connection.
  virtual Error WriteClose(uint16_t code, std::string_view reason,
                           std::chrono::milliseconds deadline = std::chrono::seconds(1)) = 0;

  // Closes the network connection; a blocked ReadMessage returns with an
  // error. Safe from any thread, more than once.
  virtual void Close() = 0;

  // The server's answer to the upgrade request.
  virtual const WsHandshakeResponse& HandshakeResponse() const = 0;
};

struct WebsocketDialerOptions {
  std::shared_ptr<const TlsConfig> tls;  // null: the system's roots alone
  DialFunc dial;                         // null: GetNetDialContext()
  bool use_proxy = true;
  EnvLookup env;  // null: the process environment
  // The tunnel, TLS and the upgrade together.
  std::chrono::milliseconds handshake_timeout{45000};
  // Largest incoming message, well above any real command. A bigger one
  // ends reading with "websocket: read limit exceeded" instead of growing
  // memory without bound; every later read fails the same way, and the
  // caller closes the link.
  size_t read_message_max = 64u << 20;
};

class WebsocketDialer {
 public:
  virtual ~WebsocketDialer() = default;
  // Connects to a ws:// or wss:// URL with extra request headers. The stop
  // token aborts the dial (name lookup, connect, tunnel, TLS, upgrade) at
  // once; the open link no longer follows it (Close ends it).
  virtual Result<std::unique_ptr<WsConn>> Dial(const std::string& url, const HttpHeaders& headers,
                                               std::stop_token st) = 0;
};

std::unique_ptr<WebsocketDialer> NewWebsocketDialer(WebsocketDialerOptions opts);

// Makes the shared dialer; only the first call (of either form) has an
// effect.
void InitWebsocketDialer(std::shared_ptr<const TlsConfig> tls);
void InitWebsocketDialer(WebsocketDialerOptions opts);
// The shared dialer (made with the system's roots alone if start-up has not
// called InitWebsocketDialer).
WebsocketDialer& GetWebsocketDialer();

}  // namespace nubrix::net
