// A private registry for one test: a fresh temporary configuration folder
// that XDG_CONFIG_HOME and HOME point at while the test runs.
#pragma once

#include <string>

namespace nubrix::platform::testing {

class ScopedRegistryHome {
 public:
  ScopedRegistryHome();
  ~ScopedRegistryHome();
  ScopedRegistryHome(const ScopedRegistryHome&) = delete;
  ScopedRegistryHome& operator=(const ScopedRegistryHome&) = delete;

  const std::string& dir() const { return dir_; }
  std::string config_dir() const { return dir_ + "/config"; }
  std::string database_path() const { return dir_ + "/config/nubrix/registry.db"; }

 private:
  std::string dir_;
  std::string old_xdg_, old_home_;
  bool had_xdg_ = false, had_home_ = false;
};

}  // namespace nubrix::platform::testing
