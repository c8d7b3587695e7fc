// A private user environment for one test: a fresh temporary home with its
// own XDG folders, the desktop-session variables cleared, and everything
// restored afterwards.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace nubrix::platform::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);

 private:
  void Remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

class ScopedUserHome {
 public:
  ScopedUserHome();
  ~ScopedUserHome();

  const std::string& dir() const { return dir_; }
  std::string config() const { return dir_ + "/config"; }
  std::string data() const { return dir_ + "/data"; }
  // Not made in advance: the agent makes it when it needs it.
  std::string cache() const { return dir_ + "/cache"; }
  std::string runtime() const { return dir_ + "/run"; }
  ScopedEnv& env() { return env_; }

 private:
  std::string dir_;
  ScopedEnv env_;
};

// Writes an executable shell script (test fixtures only).
void WriteScript(const std::string& path, const std::string& body);
std::string ReadAll(const std::string& path);

}  // namespace nubrix::platform::testing
