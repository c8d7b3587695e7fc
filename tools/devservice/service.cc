/*
 * Wires the request handlers to the state they work on and keeps that state in one place. The
 * constructor mounts the handlers on the router, Handle sends a request to whichever one the
 * router finds, and HandleAdmin serves the play page itself and passes the rest to the admin
 * handler. Reset empties the stores but leaves routes and WebSocket paths as they are.
 */
#include "service.h"

#include "admin_handler.h"
#include "site_handler.h"
#include "static_handler.h"

namespace nubrix::devservice {

Service::Service(const Options& opts) : start_doh_(opts.doh) {
  for (const auto& m : opts.statics) MountStatic(m.mount, m.folder);
  // One handler object serves all RPC paths.
  auto rpc = std::make_shared<RpcHandler>(rpc_);
  for (const auto& p : opts.rpc_paths) router_.Mount(p, rpc);
  router_.Mount(opts.doh_path, std::make_shared<DohHandler>(doh_));
  router_.Mount(kAuthPath, std::make_shared<AuthHandler>(auth_, rpc_));
  router_.Mount(kLogApiPath, std::make_shared<LogApiHandler>(auth_));
  router_.Mount(kKorvexPath, std::make_shared<KorvexHandler>(korvex_, rpc_));
  router_.Mount(kUpdatePath, std::make_shared<UpdateHandler>(updates_));
  std::string distr;
  for (const auto& m : opts.statics) {
    // Only the exact mount "/distr/" counts, and the last one wins. Without one the page lists no
    // games.
    if (m.mount == "/distr/") distr = m.folder;
  }
  site_ = std::make_shared<SiteHandler>(*this, distr);
  // The root catches every path; the page handler answers 404 to all but its own.
  router_.Mount("/", site_);
  AddStartNames();
  for (const auto& p : opts.ws_paths) ws_.AddPath(p);
  ws_.AddPath(kTelemetryWsPath);
  ws_.SetDefaultPingInterval(opts.ws_ping_ms);
  admin_ = std::make_shared<AdminHandler>(*this);
}

Response Service::Handle(const Request& req, std::stop_token st) {
  auto h = router_.Find(req.path);
  if (!h) return Response::Text(404, "not found\n");
  return h->Handle(req, st);
}

Response Service::HandleAdmin(const Request& req, std::stop_token st) {
  // The play page on plain HTTP too, so a browser opens it without the test
  // CA's warning.
  if (SiteHandler::Serves(req.path)) return site_->Handle(req, st);
  // Paths SiteHandler::Serves accepts never get here: "/site/x" goes to the page, "/site" to the
  // admin API.
  return admin_->Handle(req, st);
}

void Service::MountStatic(const std::string& mount, const std::string& folder) {
  router_.Mount(mount, std::make_shared<StaticHandler>(mount, folder));
}

void Service::AddStartNames() {
  for (const auto& d : start_doh_) doh_.Add({d.name, 1, d.ttl, d.ip}, true);
}

void Service::Reset() {
  knobs_.ClearAll();
  rpc_.ClearAll();
  doh_.ClearAll();
  // Must follow ClearAll, which would wipe the names again.
  AddStartNames();
  log_.Clear();
  ws_.ClearReceived();
  ws_.ClearPending();
  auth_.Reset();
  korvex_.Reset();
  updates_.Reset();
}

}  // namespace nubrix::devservice
