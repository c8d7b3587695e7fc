// The body of nubrix-pack, shared by each system's entry point.
#pragma once

#include <string>
#include <vector>

namespace nubrix::packtool {

// Runs the command in `words` (the arguments after the program name);
// returns the process exit code.
int PackMain(const std::vector<std::string>& words);

}  // namespace nubrix::packtool
