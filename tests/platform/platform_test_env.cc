#include "platform_test_env.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace nubrix::platform::testing {

ScopedEnv::~ScopedEnv() {
  for (auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

void ScopedEnv::Remember(const std::string& name) {
  if (saved_.count(name)) return;
  const char* v = std::getenv(name.c_str());
  saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
}

void ScopedEnv::Set(const std::string& name, const std::string& value) {
  Remember(name);
  setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::Unset(const std::string& name) {
  Remember(name);
  unsetenv(name.c_str());
}

ScopedUserHome::ScopedUserHome() {
  std::string templ = (std::filesystem::temp_directory_path() / "nubrix-platform-XXXXXX").string();
  dir_ = mkdtemp(templ.data());
  for (const std::string& d : {config(), data(), runtime()}) std::filesystem::create_directories(d);
  ::chmod(runtime().c_str(), 0700);
  env_.Set("HOME", dir_);
  env_.Set("XDG_CONFIG_HOME", config());
  env_.Set("XDG_DATA_HOME", data());
  env_.Set("XDG_CACHE_HOME", cache());
  env_.Set("XDG_RUNTIME_DIR", runtime());
  env_.Set("XDG_CONFIG_DIRS", dir_ + "/etc-xdg");
  env_.Set("XDG_DATA_DIRS", dir_ + "/usr-share");
  for (const char* v : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                        "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "LC_ALL", "LC_MESSAGES"}) {
    env_.Unset(v);
  }
}

ScopedUserHome::~ScopedUserHome() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void WriteScript(const std::string& path, const std::string& body) {
  {
    std::ofstream out(path);
    out << "#!/bin/sh\n" << body;
  }
  ::chmod(path.c_str(), 0755);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace nubrix::platform::testing
