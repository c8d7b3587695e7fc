// What the launcher's two halves share: the READY line and one plain
// HTTP exchange; the system calls behind them are in launcher_linux.cc and
// launcher_win.cc.
#pragma once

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

}  // namespace nubrix::devservice
