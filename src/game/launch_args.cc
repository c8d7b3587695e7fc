#include "game/launch_args.h"

namespace nubrix::game {
namespace {

void ReplaceAll(std::string& s, std::string_view from, const std::string& to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

std::vector<std::string> Prepare(const std::vector<std::string>& arguments, const ExecArgs& args, bool sid) {
  std::vector<std::string> out;
  out.reserve(arguments.size());
  for (std::string a : arguments) {
    if (sid) ReplaceAll(a, "{SID}", args.Sid);
    ReplaceAll(a, "{PID}", std::to_string(args.Pid));
    ReplaceAll(a, "{LC}", args.Locale);
    // A locale shorter than two characters gives what it has.
    ReplaceAll(a, "{LANG}", args.Locale.substr(0, 2));
    ReplaceAll(a, "{BRANCH}", args.Branch);
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace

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
    out += a;
  }
  return out;
}

}  // namespace nubrix::game
