#include <atomic>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include <cxxabi.h>

#include "app/fault.h"
#include "log/log.h"

namespace nubrix::app {

namespace {

std::atomic<bool> g_reporting{false};

std::string ExceptionTypeName() {
  const std::type_info* t = abi::__cxa_current_exception_type();
  if (!t) return "unknown";
  int status = 0;
  char* demangled = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : t->name();
  std::free(demangled);
  return name;
}

// Runs before the stack is unwound (nothing caught the exception), so the
// trace still shows where it was thrown.
void OnTerminate() {
  std::string value = "terminate called without an active exception";
  if (std::exception_ptr ep = std::current_exception()) {
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      value = e.what();
    } catch (...) {
      value = "uncaught exception of type " + ExceptionTypeName();
    }
  }
  ReportFault(value, CurrentStackTrace(1));
}

}  // namespace

void ReportFault(const std::string& value, const std::string& trace) {
  // A fault while reporting a fault must not loop.
  if (g_reporting.exchange(true)) std::_Exit(kFaultExitCode);
  log::Critical("%v", value);
  log::Critical("%v", trace);
  std::_Exit(kFaultExitCode);
}

void InstallTerminateHandler() { std::set_terminate(OnTerminate); }

}  // namespace nubrix::app
