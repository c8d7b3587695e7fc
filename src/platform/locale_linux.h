// The user's and the system's locale on Linux, and their Windows locale
// identifiers and ANSI code pages, which the service expects in the
// environment description.
#pragma once

#include <cstdint>
#include <string>

namespace nubrix::platform {

// The user's locale as the environment sets it (LC_ALL, LC_MESSAGES, LANG),
// for example "de_DE.UTF-8"; "" when unset.
std::string PosixUserLocale();
// The system's locale from /etc/default/locale or /etc/locale.conf; falls
// back to the user's.
std::string PosixSystemLocale();
// "de_DE.UTF-8@euro" -> "de-DE"; "" for C, POSIX and empty.
std::string LocaleNameFromPosix(const std::string& posix);

struct WindowsLocale {
  uint32_t lcid;
  uint32_t ansi_code_page;
};
// The Windows identifier of a locale name such as "de-DE" (or a bare
// language); en-US (1033, 1252) for empty names, and the custom-locale
// identifier 4096 with code page 1252 for names not in the table.
WindowsLocale WindowsLocaleFor(const std::string& name);

}  // namespace nubrix::platform
