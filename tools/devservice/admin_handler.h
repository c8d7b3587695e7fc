// The admin API (plain HTTP JSON on loopback): how tests and scripts set
// knobs, script answers, push WebSocket messages and read the request log.
// Every endpoint is listed in README.md.
#pragma once

#include "handler.h"

namespace nubrix::devservice {

class Service;

class AdminHandler : public Handler {
 public:
  explicit AdminHandler(Service& service) : service_(service) {}
  Response Handle(const Request& req, std::stop_token st) override;

 private:
  Response Knobs(const Request& req);
  Response Rpc(const Request& req);
  Response Doh(const Request& req);
  Response Static(const Request& req);
  Response Log(const Request& req);
  Response Ws(const Request& req);
  Response Auth(const Request& req);
  Response RemoteControl(const Request& req);
  Response Telemetry(const Request& req);
  Response Korvex(const Request& req);
  Response Update(const Request& req);

  Service& service_;
};

std::string Base64Encode(std::string_view data);
// nullopt when `text` is not valid base64.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace nubrix::devservice
