// The agent's own options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/flag_set.h"

namespace nubrix::app {

struct CommandLine {
  std::string uri;
  // Project ids; only the low 16 bits count and 0 means "absent".
  uint16_t launch_game = 0;
  uint16_t download_game = 0;
  bool silent = false;
  std::string update = "check";
  bool no_log_file = false;
  std::string branch;
};

struct ParsedCommandLine {
  FlagSet::Outcome outcome = FlagSet::Outcome::kOk;
  // For the error output (the error line and the usage), empty when ok.
  std::string output;
  CommandLine flags;
};

// `args` are the arguments after the program name.
ParsedCommandLine ParseCommandLine(const std::string& program, const std::vector<std::string>& args);

// The process exit code a parse outcome ends with when it does not go on:
// 0 after -h, 2 for a bad command line.
int ExitCodeFor(FlagSet::Outcome outcome);

}  // namespace nubrix::app
