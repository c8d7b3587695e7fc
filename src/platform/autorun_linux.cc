// Start-up entry and URI handler as XDG desktop entries. Setting the handler
// as default writes mimeapps.list the way `xdg-mime default` does, without
// running that shell script. The desktop runs what these files say, so they
// and the folders made for them are writable by their owner only.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "base/gofmt.h"
#include "log/log.h"
#include "platform/autorun.h"
#include "platform/command_line.h"
#include "platform/desktop_entry.h"
#include "platform/executable.h"
#include "platform/posix_util_linux.h"

namespace nubrix::platform {
namespace {

constexpr char kMimeType[] = "x-scheme-handler/nubrix";
// Before the umask; never group or other writable.
constexpr mode_t kEntryMode = 0644;

Error MakeDirs(const std::string& path) {
  std::string cur;
  std::stringstream ss(path);
  std::string part;
  while (std::getline(ss, part, '/')) {
    if (part.empty()) continue;
    cur += "/" + part;
    if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return ErrnoError("mkdir " + cur, errno);
  }
  return {};
}

Result<std::string> AutostartPath(const std::string& name) {
  if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos) {
    return Error("invalid start-up entry name");
  }
  return XdgConfigHome() + "/autostart/" + name + ".desktop";
}

// Rewrites the [Default Applications] entry of `mime` in mimeapps.list,
// keeping every other line as it was. An empty `desktop` removes the entry.
Error SetDefaultHandler(const std::string& mime, const std::string& desktop) {
  std::string dir = XdgConfigHome();
  if (Error err = MakeDirs(dir)) return err;
  std::string path = dir + "/mimeapps.list";
  std::string text;
  if (auto [t, err] = ReadFileText(path); !err) text = t;

  std::istringstream in(text);
  std::string line;
  std::string out;
  bool in_defaults = false;
  bool done = desktop.empty();
  bool saw_defaults = false;
  auto add_entry = [&] {
    out += mime + "=" + desktop + ";\n";
    done = true;
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      if (in_defaults && !done) add_entry();
      in_defaults = line.rfind("[Default Applications]", 0) == 0;
      saw_defaults |= in_defaults;
      out += line + "\n";
      continue;
    }
    if (in_defaults && line.rfind(mime + "=", 0) == 0) {
      if (!done) add_entry();
      continue;
    }
    out += line + "\n";
  }
  if (!done) {
    if (!saw_defaults) {
      if (!out.empty() && out.back() != '\n') out += "\n";
      out += "[Default Applications]\n";
    } else if (!in_defaults) {
      // The group exists earlier in the file; append a second group, which
      // readers merge.
      out += "[Default Applications]\n";
    }
    add_entry();
  }
  return WriteFileAtomic(path, out, kEntryMode);
}

}  // namespace

Error EnableAutoRun(const std::string& name, const std::string& arguments) {
  auto [exe, err] = ExecutablePath();
  if (err) return err;
  auto [path, perr] = AutostartPath(name);
  if (perr) return perr;
  if (Error e = MakeDirs(XdgConfigHome() + "/autostart")) return e;

  std::vector<std::string> argv{exe};
  for (std::string& a : SplitCommandLine(arguments)) argv.push_back(std::move(a));
  std::string text = "[Desktop Entry]\nType=Application\nName=" + EscapeValue(name) +
                     "\nExec=" + EscapeValue(MakeExec(argv)) +
                     "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  if (Error e = WriteFileAtomic(path, text, kEntryMode)) return e;
  log::Debug("Autorun ON");
  return {};
}

Error DisableAutoRun(const std::string& name) {
  auto [path, perr] = AutostartPath(name);
  if (perr) return perr;
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return Error("not found");
    return ErrnoError("remove " + path, errno);
  }
  log::Debug("Autorun OFF");
  return {};
}

Error UriSchemeInstall() {
  auto [exe, err] = ExecutablePath();
  if (err) return err;
  std::string dir = XdgDataHome() + "/applications";
  if (Error e = MakeDirs(dir)) return e;
  // %u is a field code: it must stay outside quotes and unescaped.
  std::string exec = MakeExec({exe, "-uri"}) + " %u";
  std::string text = Sprintf(
      "[Desktop Entry]\nType=Application\nName=URL:nubrixlink Protocol\nExec=%s\nMimeType=%s;\n"
      "NoDisplay=true\nTerminal=false\n",
      EscapeValue(exec), kMimeType);
  // Both steps are tried; the first failure is returned and the protocol is
  // not reported as set.
  Error err_entry = WriteFileAtomic(dir + "/" + kUriDesktopFile, text, kEntryMode);
  Error err_handler = SetDefaultHandler(kMimeType, kUriDesktopFile);
  if (err_entry) return err_entry;
  if (err_handler) return err_handler;
  log::Debug("URI protocol set");
  return {};
}

Error UriSchemeUninstall() {
  std::string path = XdgDataHome() + "/applications/" + kUriDesktopFile;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return ErrnoError("remove " + path, errno);
  return SetDefaultHandler(kMimeType, "");
}

}  // namespace nubrix::platform
