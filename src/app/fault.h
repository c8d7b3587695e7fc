// The catcher of programming faults: an uncaught exception or a fatal signal
// is logged as two CRITICAL lines (the fault's value, then the stack trace)
// and the process ends with exit code 255.
#pragma once

#include <string>

namespace nubrix::app {

inline constexpr int kFaultExitCode = 255;

// Installs the terminate handler and the fatal-signal handlers. Call first
// thing in main.
void ArmFaultCatcher();

// The calling thread's stack, one frame per line, innermost first, without
// the `skip` innermost frames.
std::string CurrentStackTrace(int skip = 0);

// Logs the two lines and ends the process at once with 255.
[[noreturn]] void ReportFault(const std::string& value, const std::string& trace);

}  // namespace nubrix::app
