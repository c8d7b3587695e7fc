/*
 * Catches fatal errors on Windows and passes them to ReportFault, which logs them and ends the
 * process. ArmFaultCatcher covers three ways to die: std::terminate, an unhandled system exception
 * and abort. The handlers take the stack trace themselves, on the thread that failed.
 */
#include <windows.h>

#include <csignal>
#include <cstdint>

#include "app/fault.h"
#include "base/gofmt.h"

namespace nubrix::app {

void InstallTerminateHandler();  // fault_common.cc

namespace {

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* rec = info ? info->ExceptionRecord : nullptr;
  std::string value = rec ? Sprintf("exception 0x%08X at %#x", static_cast<uint32_t>(rec->ExceptionCode),
                                    static_cast<uint64_t>(reinterpret_cast<uintptr_t>(rec->ExceptionAddress)))
                          : std::string("unknown exception");
  // ReportFault does not return, so the filter needs no result.
  ReportFault(value, CurrentStackTrace(1));
}

void OnAbort(int) { ReportFault("abort", CurrentStackTrace(1)); }

}  // namespace

std::string CurrentStackTrace(int skip) {
  void* frames[62];
  // The extra 1 hides this function's own frame.
  USHORT n = CaptureStackBackTrace(static_cast<DWORD>(skip + 1), 62, frames, nullptr);
  HMODULE exe = GetModuleHandleW(nullptr);
  std::string out;
  for (USHORT i = 0; i < n; ++i) {
    if (!out.empty()) out += '\n';
    // Offsets from the executable's base let a developer resolve them with
    // the matching map file.
    HMODULE mod = nullptr;
    // Leaves the module's reference count alone, so nothing is released. If the lookup finds no
    // module, mod stays null and the plain address is printed.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(frames[i]), &mod);
    uint64_t addr = reinterpret_cast<uintptr_t>(frames[i]);
    if (mod == exe) {
      out += Sprintf("exe+%#x", addr - reinterpret_cast<uintptr_t>(exe));
    } else {
      out += Sprintf("%#x", addr);
    }
  }
  return out;
}

void ArmFaultCatcher() {
  InstallTerminateHandler();
  SetUnhandledExceptionFilter(OnUnhandledException);
  std::signal(SIGABRT, OnAbort);
}

}  // namespace nubrix::app
