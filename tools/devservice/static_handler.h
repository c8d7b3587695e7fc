// Files of a folder under a mount point, with single-range support. Builds
// made by the publisher tool are served this way under /distr/.
#pragma once

#include <string>

#include "handler.h"

namespace nubrix::devservice {

class StaticHandler : public Handler {
 public:
  StaticHandler(std::string mount, std::string folder);
  Response Handle(const Request& req, std::stop_token st) override;

 private:
  std::string mount_;
  std::string folder_;
};

}  // namespace nubrix::devservice
