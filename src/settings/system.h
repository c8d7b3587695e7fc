// The two facts about the running system that settings and configuration
// need, behind one small seam so tests can replace them.
#pragma once

#include <string>

#include "base/error.h"

namespace nubrix::settings {

// The full path of the running program.
Result<std::string> ExecutablePath();

// The user's default locale name in the system's own form: "ru-RU" on
// Windows; on Linux the language of LC_ALL, LC_MESSAGES or LANG (the first
// that is set) with encoding and modifier dropped and "_" written as "-"
// ("pt_BR.UTF-8" gives "pt-BR"). An error when there is none ("C", "POSIX").
Result<std::string> UserDefaultLocaleName();

// The folder under which the default "Games" folder is made. On Windows the
// root of the program's drive (D:\ for D:\Nubrix\agent.exe). On Linux the
// file-system root is no place a user can write to, so it is the user's home
// folder ($HOME, else the password database's), and empty when neither
// names one.
std::string GamesFolderRoot(const std::string& exe_path);

}  // namespace nubrix::settings
