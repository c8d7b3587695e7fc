#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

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

std::string GamesFolderRoot(const std::string& exe_path) {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  return PathRoot(exe_path);
}

}  // namespace nubrix::settings
