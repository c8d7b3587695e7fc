#include <windows.h>

#include <string>
#include <vector>

#include "app/agent_main.h"
#include "platform/registry/wide_win.h"

// Linked with -municode: the system hands over the command line as UTF-16,
// so names outside the ANSI code page (a user folder in Cyrillic, a game
// path in CJK) reach the agent intact as UTF-8.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(nubrix::platform::Narrow(argv[i]));
  return nubrix::app::AgentMain(args);
}
