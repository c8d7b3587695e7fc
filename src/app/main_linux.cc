#include <string>
#include <vector>

#include "app/agent_main.h"

int main(int argc, char** argv) {
  return nubrix::app::AgentMain(std::vector<std::string>(argv, argv + argc));
}
