// What the launcher's two halves share: the READY line and one plain
// HTTP exchange; the process and socket calls behind them are in
// launcher_linux.cc and launcher_win.cc.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/error.h"

namespace nubrix::devservice {

struct ReadyLine {
  int https_port = 0;
  int admin_port = 0;
  std::string ca_file;
};

// "READY https=<port> admin=<port> ca=<path>".
Result<ReadyLine> ParseReadyLine(const std::string& line);

// Sends `request` to 127.0.0.1:port and reads until the server closes.
Result<std::string> ExchangeOnLoopback(int port, const std::string& request);

// A TCP connection to 127.0.0.1, closed when it goes.
class LoopbackConn {
 public:
  static Result<std::unique_ptr<LoopbackConn>> Dial(int port);
  virtual ~LoopbackConn() = default;
  // Bytes moved (> 0), 0 at the end of the stream, < 0 on an error.
  virtual long Send(const char* data, size_t size) = 0;
  virtual long Recv(char* buf, size_t size) = 0;
};

}  // namespace nubrix::devservice
