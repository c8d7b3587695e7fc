#include "app/agent_main.h"

#include "app/fault.h"
#include "app/gui_module.h"
#include "app/os_signals.h"
#include "app/startup.h"

namespace nubrix::app {

int AgentMain(const std::vector<std::string>& args) {
  ArmFaultCatcher();
  // Before any thread exists, so that every thread inherits the mask and the
  // quit signals only ever reach the signal task.
  BlockQuitSignals();
  // On the main thread, before any other thread starts.
  UserInterfaces ui = LoadUserInterfaces();
  return RunAgent(args, &ui);
}

}  // namespace nubrix::app
