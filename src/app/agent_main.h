// The agent's program body, shared by each system's entry point (which only
// turns the system's command line into UTF-8 arguments).
#pragma once

#include <string>
#include <vector>

namespace nubrix::app {

// Runs the agent until it quits; returns the process exit code.
int AgentMain(const std::vector<std::string>& args);

}  // namespace nubrix::app
