// The play website, locally: the page the agent's "My games" opens (at the
// root and at the play address) and the small API its script calls. The
// page lists the games under the distribution folder, shows each game's
// state as the agent reports it on the remote-control link, and sends the
// website's commands to the agent the way the service does.
#pragma once

#include <string>

#include "handler.h"

namespace nubrix::devservice {

class Service;

// The account the page's link offers; linkable (with confirmation) once
// the page has asked for its link.
inline constexpr uint32_t kSiteAccountUid = 1001;
inline constexpr const char* kSiteAccountName = "Player One";

class SiteHandler : public Handler {
 public:
  // `distr_folder` holds <pid>/<branch>/<os>-<arch>.json descriptors; "" lists
  // no game.
  SiteHandler(Service& service, std::string distr_folder)
      : service_(service), distr_folder_(std::move(distr_folder)) {}
  Response Handle(const Request& req, std::stop_token st) override;

  // Whether a request for `path` is the page's or its API's.
  static bool Serves(const std::string& path);

 private:
  Response Games() const;
  Response Replies(const Request& req) const;
  Response Command(const Request& req);
  Response Link();

  Service& service_;
  const std::string distr_folder_;
};

// The page itself (HTML with its script and style).
const std::string& SitePage();

}  // namespace nubrix::devservice
