// One route of the service. Each kind of answer (files, JSON-RPC, DNS, and
// the service logic later issues add) is its own small Handler.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "http_types.h"

namespace nubrix::devservice {

class Handler {
 public:
  virtual ~Handler() = default;
  virtual Response Handle(const Request& req, std::stop_token st) = 0;
};

// Routes by mount point: "/distr/" serves its subtree, "/api" the path
// itself and below "/api/". The longest mount that matches wins.
class Router {
 public:
  void Mount(std::string mount, std::shared_ptr<Handler> handler);
  bool Unmount(const std::string& mount);
  std::shared_ptr<Handler> Find(std::string_view path) const;

  static bool Covers(std::string_view mount, std::string_view path);

 private:
  mutable std::shared_mutex mu_;  // guards mounts_
  std::map<std::string, std::shared_ptr<Handler>> mounts_;
};

}  // namespace nubrix::devservice
