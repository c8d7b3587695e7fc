// The network side of nubrix-devservice: an HTTPS/WSS listener and a plain
// HTTP admin listener on loopback, one thread per connection. Asio and
// Beast stay inside server.cc.
#pragma once

#include <memory>
#include <string>

#include "devservice/service.h"
#include "base/error.h"

namespace nubrix::devservice {

struct ServerConfig {
  std::string bind = "127.0.0.1";
  int https_port = 0;
  int admin_port = 0;
  std::string cert_chain_file;  // PEM: server certificate, then the CA
  std::string key_file;
};

class Server {
 public:
  Server(Service& service, ServerConfig cfg);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds both ports and starts accepting.
  Error Start();
  int https_port() const;
  int admin_port() const;
  // Closes the listeners and every open connection, then waits for their
  // threads.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nubrix::devservice
