/*
 * Maps a request path to the handler with the longest covering mount, under a shared lock for
 * lookups and an exclusive one for changes.
 */
#include "handler.h"

#include <mutex>

namespace nubrix::devservice {

bool Router::Covers(std::string_view mount, std::string_view path) {
  if (!path.starts_with(mount)) return false;
  if (path.size() == mount.size() || mount.ends_with('/')) return true;
  // The next character must be a slash, so "/api" covers "/api/x" but not "/apix".
  return path[mount.size()] == '/';
}

void Router::Mount(std::string mount, std::shared_ptr<Handler> handler) {
  std::unique_lock lock(mu_);
  mounts_[std::move(mount)] = std::move(handler);
}

bool Router::Unmount(const std::string& mount) {
  std::unique_lock lock(mu_);
  return mounts_.erase(mount) > 0;
}

std::shared_ptr<Handler> Router::Find(std::string_view path) const {
  std::shared_lock lock(mu_);
  const std::string* best = nullptr;
  // The returned shared_ptr keeps the handler alive even if Unmount removes its entry while a
  // request is using it.
  std::shared_ptr<Handler> found;
  for (const auto& [mount, handler] : mounts_) {
    if (Covers(mount, path) && (!best || mount.size() > best->size())) {
      best = &mount;
      found = handler;
    }
  }
  return found;
}

}  // namespace nubrix::devservice
