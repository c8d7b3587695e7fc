// Everything the service knows, without any networking: the routes of the
// HTTPS side, the fault knobs, the request log and the WebSocket hub. The
// server core feeds it requests; the admin API changes it.
#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "auth_api.h"
#include "doh_handler.h"
#include "fault_knobs.h"
#include "handler.h"
#include "korvex_api.h"
#include "options.h"
#include "request_log.h"
#include "rpc_handler.h"
#include "update_api.h"
#include "ws_hub.h"

namespace nubrix::devservice {

class Service {
 public:
  explicit Service(const Options& opts);

  Response Handle(const Request& req, std::stop_token st);
  Response HandleAdmin(const Request& req, std::stop_token st);

  void MountStatic(const std::string& mount, const std::string& folder);
  // Back to the start: drops every knob, script, log line, received frame
  // and queued push; DoH names are those of the command line again.
  void Reset();

  FaultKnobs& knobs() { return knobs_; }
  RequestLog& log() { return log_; }
  WsHub& ws() { return ws_; }
  RpcScripts& rpc() { return rpc_; }
  DohTable& doh() { return doh_; }
  AuthState& auth() { return auth_; }
  KorvexState& korvex() { return korvex_; }
  UpdateStore& updates() { return updates_; }
  Router& router() { return router_; }

 private:
  void AddStartNames();

  const std::vector<DohName> start_doh_;
  Router router_;
  FaultKnobs knobs_;
  RequestLog log_;
  WsHub ws_;
  RpcScripts rpc_;
  DohTable doh_;
  AuthState auth_;
  KorvexState korvex_;
  UpdateStore updates_;
  std::shared_ptr<Handler> admin_;
  std::shared_ptr<Handler> site_;
};

}  // namespace nubrix::devservice
