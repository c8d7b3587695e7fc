#include "game/launcher/launch_args.h"

#include "log/log.h"
#include "platform/command_line.h"

namespace nubrix::game {
namespace {

void ReplaceAll(std::string& s, std::string_view from, const std::string& to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

bool Between(char c, char lo, char hi) { return c >= lo && c <= hi; }

std::vector<std::string> Prepare(const std::vector<std::string>& arguments, const ExecArgs& args, bool sid) {
  std::vector<std::string> out;
  out.reserve(arguments.size());
  for (const std::string& element : arguments) {
    for (std::string a : platform::SplitCommandLine(element)) {
      if (sid) ReplaceAll(a, "{SID}", args.Sid);
      ReplaceAll(a, "{PID}", std::to_string(args.Pid));
      ReplaceAll(a, "{LC}", args.Locale);
      // A locale shorter than two characters gives what it has.
      ReplaceAll(a, "{LANG}", args.Locale.substr(0, 2));
      ReplaceAll(a, "{BRANCH}", args.Branch);
      out.push_back(std::move(a));
    }
  }
  return out;
}

}  // namespace

bool IsLanguageCode(std::string_view code) {
  return code.size() == 5 && Between(code[0], 'a', 'z') && Between(code[1], 'a', 'z') && code[2] == '_' &&
         Between(code[3], 'A', 'Z') && Between(code[4], 'A', 'Z');
}

std::string LaunchLocale(const std::string& requested) {
  if (IsLanguageCode(requested)) return requested;
  log::Write(log::kWarning, "Locale %q is not a language code: the launch uses %s", requested, kDefaultLaunchLocale);
  return kDefaultLaunchLocale;
}

std::vector<std::string> prepareMainArguments(const std::vector<std::string>& arguments, const ExecArgs& args) {
  return Prepare(arguments, args, true);
}

std::vector<std::string> preparePrePostArguments(const std::vector<std::string>& arguments,
                                                 const ExecArgs& args) {
  return Prepare(arguments, args, false);
}

std::string JoinArguments(const std::vector<std::string>& arguments) {
  std::string out;
  for (const std::string& a : arguments) {
    if (!out.empty()) out += ' ';
    out += platform::QuoteCommandLineArg(a);
  }
  return out;
}

}  // namespace nubrix::game
