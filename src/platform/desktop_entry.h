// Reading and writing freedesktop.org desktop entries: the autostart entry,
// the URI handler and desktop shortcuts on Linux.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace nubrix::platform {

// One argument quoted for an Exec key (before the value escaping of the
// file), so that it reaches the program unchanged.
std::string QuoteExecArg(const std::string& arg);
// An Exec line from an argument vector.
std::string MakeExec(const std::vector<std::string>& argv);
// The argument vector of an Exec value as read from the file (field codes
// such as %u are kept as arguments).
std::vector<std::string> SplitExec(const std::string& exec);

// Escapes a string value of the file (\\, \n, \t, \r).
std::string EscapeValue(const std::string& value);
std::string UnescapeValue(const std::string& value);

// The keys of the [Desktop Entry] group, values unescaped.
std::map<std::string, std::string> ParseDesktopEntry(const std::string& text);

}  // namespace nubrix::platform
