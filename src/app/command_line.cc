#include "app/command_line.h"

namespace nubrix::app {

ParsedCommandLine ParseCommandLine(const std::string& program, const std::vector<std::string>& args) {
  FlagSet fs(program);
  ParsedCommandLine out;
  CommandLine& f = out.flags;
  int64_t launch_game = 0;
  int64_t download_game = 0;
  fs.StringVar(&f.uri, "uri", "", "uri protocol");
  fs.IntVar(&launch_game, "launch_game", 0, "request launch game");
  fs.IntVar(&download_game, "download_game", 0, "request download game");
  fs.BoolVar(&f.silent, "silent", false, "do not show UI at start");
  // A value that is no mode would skip the instance lock and run a second
  // agent beside the first: it is refused like any bad command line.
  fs.ChoiceVar(&f.update, "update", "check", {"", "check", "apply", "clear", "off"},
               "check - check update (default); apply - only apply update; clear - clear temporarily file; "
               "off - disable update");
  fs.BoolVar(&f.no_log_file, "no-log-file", false, "do not write log file");
  fs.StringVar(&f.branch, "branch", "", "set branch");
  FlagSet::ParseResult r = fs.Parse(args);
  out.outcome = r.outcome;
  out.output = std::move(r.output);
  f.launch_game = static_cast<uint16_t>(launch_game);
  f.download_game = static_cast<uint16_t>(download_game);
  return out;
}

int ExitCodeFor(FlagSet::Outcome outcome) {
  switch (outcome) {
    case FlagSet::Outcome::kOk:
    case FlagSet::Outcome::kHelp:
      return 0;
    case FlagSet::Outcome::kError:
      return 2;
  }
  return 2;
}

}  // namespace nubrix::app
