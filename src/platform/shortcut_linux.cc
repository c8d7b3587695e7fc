// Shortcuts on Linux are launcher desktop entries: the file managers of the
// common desktops show them on the desktop and start their Exec line.
#include <cerrno>
#include <filesystem>

#include "log/log.h"
#include "platform/command_line.h"
#include "platform/desktop_entry.h"
#include "platform/posix_util_linux.h"
#include "platform/shortcut.h"

namespace nubrix::platform {

const char kShortcutExtension[] = ".desktop";

std::string GetDesktopFolder() { return DesktopDir(); }

Error CreateLnk(const std::string& link_path, const std::string& icon_location,
                const std::string& target_path, const std::string& arguments) {
  namespace fs = std::filesystem;
  std::string icon = icon_location;
  // Windows icon locations name a resource index after a comma.
  if (size_t comma = icon.rfind(','); comma != std::string::npos &&
      icon.find_first_not_of("-0123456789", comma + 1) == std::string::npos) {
    icon.resize(comma);
  }
  std::vector<std::string> argv{target_path};
  for (std::string& a : SplitCommandLine(arguments)) argv.push_back(std::move(a));
  std::string name = fs::path(link_path).stem().string();
  std::string dir = fs::path(target_path).parent_path().string();

  std::string text = "[Desktop Entry]\nType=Application\nName=" + EscapeValue(name) +
                     "\nExec=" + EscapeValue(MakeExec(argv)) + "\n";
  if (!dir.empty()) text += "Path=" + EscapeValue(dir) + "\n";
  if (!icon.empty()) text += "Icon=" + EscapeValue(icon) + "\n";
  text += "Terminal=false\n";
  // Desktops start only launchers that are marked executable.
  if (Error err = WriteFileAtomic(link_path, text, 0775)) {
    log::Error("Fail Call Save: %v", err);
    return err;
  }
  return {};
}

Result<std::string> GetLnkTarget(const std::string& link_path) {
  auto [text, err] = ReadFileText(link_path);
  if (err) {
    const SystemError* sys = err.As<SystemError>();
    if (sys && sys->code == ENOENT) return std::string();
    return err;
  }
  auto keys = ParseDesktopEntry(text);
  auto it = keys.find("Exec");
  if (it == keys.end()) return std::string();
  std::vector<std::string> argv = SplitExec(it->second);
  if (argv.empty()) return std::string();
  return argv[0];
}

}  // namespace nubrix::platform
