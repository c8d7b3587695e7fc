#include <string>
#include <vector>

#include "app/fault.h"
#include "app/gui_module.h"
#include "app/os_signals.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  nubrix::app::ArmFaultCatcher();
  // Before any thread exists, so that every thread inherits the mask and the
  // quit signals only ever reach the signal task.
  nubrix::app::BlockQuitSignals();
  std::vector<std::string> args(argv, argv + argc);
  // On the main thread, before any other thread starts.
  nubrix::app::UserInterfaces ui = nubrix::app::LoadUserInterfaces();
  return nubrix::app::RunAgent(args, &ui);
}
