#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "settings/settings.h"
#include "settings/system.h"
#include "base/gofmt.h"

namespace nubrix::settings {

Result<std::string> ExecutablePath() {
  std::string buf(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return Errorf("readlink /proc/self/exe: %s", std::strerror(errno));
  if (static_cast<size_t>(n) >= buf.size()) return Error("executable path too long");
  buf.resize(static_cast<size_t>(n));
  return buf;
}

Result<std::string> UserDefaultLocaleName() {
  // POSIX order of precedence for message texts.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string_view name(v);
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return Error("no user locale");
    std::string out(name);
    for (char& c : out) {
      if (c == '_') c = '-';
    }
    return out;
  }
  return Error("no user locale");
}

std::string GamesFolderRoot(const std::string&) {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  // Without HOME (a service manager, a cron job) the password database
  // still knows the user's home. The root of the file system, or the
  // executable's, is never where a player's games go: no folder then.
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return {};
  std::string_view dir = found->pw_dir ? found->pw_dir : "";
  if (dir.empty() || dir[0] != '/' || dir.find_first_not_of('/') == std::string_view::npos) return {};
  return std::string(dir);
}

}  // namespace nubrix::settings
