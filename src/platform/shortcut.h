// Desktop shortcuts: .lnk files made by the shell's WScript.Shell object on
// Windows, launcher desktop entries on Linux.
#pragma once

#include <string>

#include "base/error.h"

namespace nubrix::platform {

// ".lnk" on Windows, ".desktop" on Linux.
extern const char kShortcutExtension[];

// The user's desktop folder.
std::string GetDesktopFolder();

// Writes (or overwrites) the shortcut `link_path` that starts `target_path`
// with `arguments` (a Windows-style argument string) and shows
// `icon_location` ("path" or "path,index").
Error CreateLnk(const std::string& link_path, const std::string& icon_location,
                const std::string& target_path, const std::string& arguments);

// The program a shortcut starts; "" for a missing shortcut or one without a
// target.
Result<std::string> GetLnkTarget(const std::string& link_path);

}  // namespace nubrix::platform
