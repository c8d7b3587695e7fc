// Argument templates of launch programs: "{SID}", "{PID}", "{LC}",
// "{LANG}" and "{BRANCH}" are replaced argument by argument.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "game/descriptor/descriptor.h"

namespace nubrix::game {

// The language a launch falls back to when the request's is refused.
inline constexpr char kDefaultLaunchLocale[] = "en_US";

// Whether `code` has the form of the agent's language codes: two lower-case
// letters, "_", two upper-case letters ("de_DE").
bool IsLanguageCode(std::string_view code);

// The locale a launch uses: the requested one when it is a language code,
// otherwise kDefaultLaunchLocale, with a log line saying why. The locale
// comes from a remote command and ends up in arguments and folder names.
std::string LaunchLocale(const std::string& requested);

// The publisher's template text is split first, by the command-line rules
// (an element "-windowed -fps 60" gives three arguments), and placeholders
// are replaced inside each resulting argument afterwards: a value from a
// command never adds, removes or quotes an argument.
//
// Every placeholder, the session id included.
std::vector<std::string> prepareMainArguments(const std::vector<std::string>& arguments, const ExecArgs& args);
// All but "{SID}": pre- and post-launch programs never see the session.
std::vector<std::string> preparePrePostArguments(const std::vector<std::string>& arguments, const ExecArgs& args);

// The parameter string a program splits back into exactly `arguments`
// (CommandLineToArgvW's rules, which the Linux shell helper follows too):
// plain arguments joined by single spaces, the others quoted.
std::string JoinArguments(const std::vector<std::string>& arguments);

}  // namespace nubrix::game
