#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cxxabi.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/fault.h"
#include "base/gofmt.h"
#include "log/fatal_line.h"

namespace nubrix::app {

void InstallTerminateHandler();  // fault_common.cc

namespace {

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV: segmentation violation";
    case SIGBUS: return "SIGBUS: bus error";
    case SIGFPE: return "SIGFPE: floating-point exception";
    case SIGILL: return "SIGILL: illegal instruction";
    case SIGABRT: return "SIGABRT: abort";
  }
  return "unknown signal";
}

std::atomic<bool> g_in_handler{false};

// Runs on a thread that may hold the allocator's or the logger's lock, so
// it only fills fixed buffers and writes them with write(2): the value
// line, then the trace with mangled names (c++filt reads them), and ends.
void OnFatalSignal(int sig, siginfo_t* info, void*) {
  // A second faulting thread leaves the report to the first, which ends
  // the process.
  if (g_in_handler.exchange(true)) {
    for (;;) pause();
  }
  // Should the unwinder below wait on the loader's lock the fault came
  // from, the alarm's default action still ends the process.
  alarm(5);
  static char value[256];
  log::FixedText v(value, sizeof value);
  v.Add("signal ").Add(SignalName(sig)).Add(" addr=");
  v.Hex(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr));
  log::WriteFatalLine(v.View());

  // backtrace() was warmed up when the handler was installed, so it loads
  // nothing now; dladdr() reads the loader's tables without allocating.
  void* frames[64];
  const int n = backtrace(frames, 64);
  static char trace[12288];
  log::FixedText t(trace, sizeof trace);
  for (int i = 1; i < n; ++i) {
    if (i > 1) t.Add("\n");
    Dl_info dl{};
    const auto pc = reinterpret_cast<uintptr_t>(frames[i]);
    if (dladdr(frames[i], &dl) != 0 && dl.dli_fname) {
      t.Add(dl.dli_fname).Add("(");
      if (dl.dli_sname) t.Add(dl.dli_sname).Add("+").Hex(pc - reinterpret_cast<uintptr_t>(dl.dli_saddr));
      else t.Add("+").Hex(pc - reinterpret_cast<uintptr_t>(dl.dli_fbase));
      t.Add(") ");
    }
    t.Add("[").Hex(pc).Add("]");
  }
  log::WriteFatalLine(t.View());
  _exit(kFaultExitCode);
}

// "bin(_ZN3foo3barEv+0x1c) [0x...]" becomes "bin(foo::bar()+0x1c) [0x...]".
std::string Demangled(const char* frame) {
  std::string s = frame;
  size_t open = s.find('(');
  size_t plus = s.find('+', open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return s;
  std::string mangled = s.substr(open + 1, plus - open - 1);
  int status = 0;
  char* name = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status == 0 && name) s.replace(open + 1, mangled.size(), name);
  free(name);
  return s;
}

}  // namespace

std::string CurrentStackTrace(int skip) {
  void* frames[128];
  int n = backtrace(frames, 128);
  char** symbols = backtrace_symbols(frames, n);
  std::string out;
  // Skip this function's own frame too.
  for (int i = skip + 1; i < n; ++i) {
    if (!out.empty()) out += '\n';
    out += symbols ? Demangled(symbols[i]) : Sprintf("%#x", static_cast<uint64_t>(reinterpret_cast<uintptr_t>(frames[i])));
  }
  free(symbols);
  return out;
}

void ArmFaultCatcher() {
  InstallTerminateHandler();
  // Loads libgcc's unwinder now, not first inside a signal handler.
  void* warm[1];
  backtrace(warm, 1);
  // A stack overflow needs a stack of its own to report from.
  static std::vector<char> alt_stack(64 * 1024);
  stack_t ss{};
  ss.ss_sp = alt_stack.data();
  ss.ss_size = alt_stack.size();
  sigaltstack(&ss, nullptr);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = OnFatalSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS}) sigaction(sig, &sa, nullptr);
}

}  // namespace nubrix::app
