// Windows command-line rules, used wherever an argument string of the
// service (a game's launch parameters, a shortcut's arguments) must become
// an argument vector exactly as a Windows program would receive it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nubrix::platform {

// Splits the arguments that follow the program name: blanks separate
// arguments outside quotes; 2n backslashes before a quote give n and the
// quote toggles quoting; 2n+1 give n and a literal quote; other backslashes
// are literal; inside quotes "" is a literal quote.
std::vector<std::string> SplitCommandLine(std::string_view args);

// Quotes one argument so that SplitCommandLine gives it back unchanged.
std::string QuoteCommandLineArg(std::string_view arg);

// The parameter string a Windows program splits back into exactly `args`:
// each argument quoted as above, joined by single spaces.
std::string JoinCommandLine(const std::vector<std::string>& args);

}  // namespace nubrix::platform
