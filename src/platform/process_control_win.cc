/*
 * Ends a process through its Win32 handle.
 */
#include <windows.h>

#include "platform/registry/wide_win.h"
#include "platform/process_control.h"

namespace nubrix::platform {

Error KillProcess(ProcessHandle handle, uint32_t exit_code) {
  if (handle == 0) return Error("invalid process handle");
  if (!::TerminateProcess(reinterpret_cast<HANDLE>(handle), exit_code)) {
    return SysCallError("TerminateProcess", GetLastError());
  }
  // Success means the ending has begun; the process is gone only once its handle is signalled.
  return {};
}

}  // namespace nubrix::platform
