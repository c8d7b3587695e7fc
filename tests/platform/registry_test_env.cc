/*
 * Points XDG_CONFIG_HOME and HOME into a new temporary folder for as long as the object lives,
 * then restores both and deletes the folder. The environment belongs to the whole process, so two
 * such objects must nest, never overlap.
 */
#include "registry_test_env.h"

#include <cstdlib>
#include <filesystem>

namespace nubrix::platform::testing {

ScopedRegistryHome::ScopedRegistryHome() {
  std::string templ = (std::filesystem::temp_directory_path() / "nubrix-registry-XXXXXX").string();
  dir_ = mkdtemp(templ.data());
  // The flag tells a variable that was set but empty from one that was unset, which the destructor
  // must restore differently.
  if (const char* v = std::getenv("XDG_CONFIG_HOME")) had_xdg_ = true, old_xdg_ = v;
  if (const char* v = std::getenv("HOME")) had_home_ = true, old_home_ = v;
  setenv("XDG_CONFIG_HOME", config_dir().c_str(), 1);
  setenv("HOME", dir_.c_str(), 1);
}

ScopedRegistryHome::~ScopedRegistryHome() {
  if (had_xdg_) setenv("XDG_CONFIG_HOME", old_xdg_.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
  if (had_home_) setenv("HOME", old_home_.c_str(), 1); else unsetenv("HOME");
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace nubrix::platform::testing
