// The start-up entry and the `nubrix` URI protocol of the agent. Windows
// writes them to the current user's registry; Linux writes XDG desktop
// entries (an autostart entry, and a handler for x-scheme-handler/nubrix set
// as the default in mimeapps.list).
#pragma once

#include <string>

#include "base/error.h"

namespace nubrix::platform {

inline constexpr char kUriScheme[] = "nubrix";
// The name of the URI handler's desktop entry on Linux.
inline constexpr char kUriDesktopFile[] = "nubrix-uri-handler.desktop";

// Makes the agent start at log-on with `arguments` (for example "-silent").
Error EnableAutoRun(const std::string& name, const std::string& arguments);
// Removes the entry; "not found" (logging nothing) when there is none.
Error DisableAutoRun(const std::string& name);

// Registers the running executable as the handler of nubrix: links, started
// with -uri and the whole link.
Error UriSchemeInstall();
// Removes the handler registration again (uninstallers, tests).
Error UriSchemeUninstall();

}  // namespace nubrix::platform
